'use strict';
// The package: the W3C WebTransport API and its server (lib/), then the native classes they are
// built on (webtransport.node, loaded by lib/native.js), which keep their own contract.
module.exports = { ...require('./lib'), ...require('./lib/native') };
