'use strict';
// Starts the interop server written with the Node module (module_server_main.js) in a process of
// its own, followed like the C++ one. `moduleMissing()` says why it cannot run, or null.
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { InteropServer } = require('./interop_server');

const MAIN = path.join(__dirname, 'module_server_main.js');

function moduleMissing() {
  try {
    require('../../..');
  } catch (error) {
    return `the Node module cannot be loaded: ${error.message}`;
  }
  try {
    execFileSync('openssl', ['version'], { stdio: 'ignore' });
  } catch {
    return 'the openssl CLI is not on PATH';
  }
  return null;
}

const startModuleServer = () => InteropServer.start({ command: process.execPath, args: [MAIN] });

module.exports = { moduleMissing, startModuleServer };
