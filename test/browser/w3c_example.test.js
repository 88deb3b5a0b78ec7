'use strict';
// The browser example's Node client (examples/browser/client.mjs), which runs the page's own code
// (echo.mjs) with this package's WebTransport, against the example's server: it must log what the
// page logs (example.test.js checks the page in Chromium).
const assert = require('node:assert/strict');
const { spawn, execFile } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const test = require('node:test');

const { moduleMissing } = require('./support/module_server');

const EXAMPLE = path.join(__dirname, '..', '..', 'examples', 'browser');

test('the browser example\'s page code runs in Node against the example server', { timeout: 60_000 }, async (t) => {
  const missing = moduleMissing();
  if (missing) {
    t.skip(missing);
    return;
  }
  const server = spawn(process.execPath, [path.join(EXAMPLE, 'server.js')], { env: { ...process.env, PORT: '0' }, stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => server.kill('SIGINT'));
  const page = await new Promise((resolve, reject) => {
    readline.createInterface({ input: server.stdout }).on('line', (line) => {
      const match = /^open (http:\S+) in Chromium$/.exec(line);
      if (match) resolve(match[1]);
    });
    server.once('exit', (code) => reject(new Error(`example server exited with ${code}`)));
  });
  const output = await new Promise((resolve, reject) => {
    execFile(process.execPath, [path.join(EXAMPLE, 'client.mjs'), `${page}config.json`], (error, stdout) => (error ? reject(error) : resolve(stdout)));
  });
  const lines = output.trim().split('\n');
  assert.match(lines[0], /^session ready: https:\/\/127\.0\.0\.1:\d+\/echo$/);
  assert.deepEqual(lines.slice(1).sort(), [
    'datagram back: hello, server',
    'session closed: code 1, reason "user closed"',
    'stream echo: hello, server',
  ]);
});
