'use strict';
// Loads the native module. WEBTRANSPORT_NATIVE names a built webtransport.node explicitly;
// otherwise the release build of this checkout is used.
const path = require('node:path');

const ROOT = path.join(__dirname, '..');

function candidates() {
  const list = [];
  if (process.env.WEBTRANSPORT_NATIVE) list.push(path.resolve(process.env.WEBTRANSPORT_NATIVE));
  list.push(path.join(ROOT, 'build', 'release', 'webtransport.node'));
  return list;
}

function load() {
  const tried = [];
  for (const file of candidates()) {
    try {
      return require(file);
    } catch (error) {
      if (error && error.code !== 'MODULE_NOT_FOUND') throw error;
      tried.push(file);
    }
  }
  const error = new Error(
    `webtransport.node not found (tried ${tried.join(', ')}); build it with \`npm run build\``);
  error.code = 'MODULE_NOT_FOUND';
  throw error;
}

module.exports = load();
