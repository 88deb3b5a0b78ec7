'use strict';
// The W3C scenarios (w3c_scenarios.mjs) run three ways against one scenario server
// (w3c_server.mjs, this package's WebTransportServer): in Node with this package's WebTransport,
// in headless Chromium and in headless Firefox (their own WebTransport). Each runner's results
// must equal what the W3C text gives (EXPECTED), apart from the differences each browser is known
// to have (DIFFERENCES, written down in README.md). A browser that is not installed is skipped.
const assert = require('node:assert/strict');
const { isDeepStrictEqual } = require('node:util');
const test = require('node:test');

const { startScenarioServer, startPageServer, launchBrowser, findBrowser } = require('./w3c_support');

let pkg = null;
let missing = null;
try {
  pkg = require('../..');
} catch (error) {
  missing = `the package cannot be loaded: ${error.message}`;
}
// Builds whose requests carry their headers and protocols (and whose sessions take response
// headers and a protocol) show them end to end; others show none on either side.
const nativeHasHeaders = pkg !== null && 'headers' in pkg.NapiRequest.prototype;

const streamError = (code) => ({ name: 'WebTransportError', source: 'stream', streamErrorCode: code });
const sessionError = { name: 'WebTransportError', source: 'session', streamErrorCode: null };
const byCode = (codes, make) => Object.fromEntries(codes.map((code) => [code, make(code)]));

const EXPECTED = {
  echoBidirectional: { received: 200 * 1024, same: true },
  echoUnidirectional: { received: 100 * 1024, same: true },
  serverStreams: { okBi: 'ok', greeting: 'hello from the server', echoed: ' and back', okUni: 'ok', uni: 'hello on a uni stream' },
  serverReset: byCode([0, 7, 4294967295], streamError),
  serverStop: byCode([0, 9, 4294967295], (code) => ({ answer: 'ok', error: streamError(code), closed: streamError(code) })),
  clientReset: byCode([0, 5, 255], (code) => ({ ready: 'ready\n', outcome: `reset ${code}\n` })),
  clientStop: byCode([0, 3, 255], (code) => ({ ready: 'ready\n', outcome: `stopped ${code}` })),
  datagrams: { echoed: ['datagram 0', 'datagram 1', 'datagram 2', 'datagram 3', 'datagram 4'], fits: true },
  datagramDrops: { sent: 'sent 200', maxBuffered: 1, mostDropped: true, droppedCounted: true },
  closeFromClient: {
    closed: { closeCode: 43, reason: 'client says bye' },
    // W3C close(): the cleanup errors the session's streams with an AbortError.
    read: { name: 'AbortError', source: null, streamErrorCode: null },
    server: { closeCode: 43, reason: 'client says bye' },
  },
  closeFromServer: { closed: { closeCode: 42, reason: 'server says bye' }, read: sessionError },
  closeDropped: { closed: { closeCode: 0, reason: '' } },
  protocolAndHeaders: nativeHasHeaders
    ? {
      protocol: 'first-protocol',
      responseHeader: 'yes',
      serverSaw: { headers: { 'x-client': 'hello' }, protocols: ['first-protocol', 'second-protocol'], origin: false },
    }
    : { protocol: '', responseHeader: null, serverSaw: { headers: {}, protocols: [], origin: false } },
  rejected: { ready: sessionError, closed: sessionError },
  errors: {
    urls: { http: 'SyntaxError', fragment: 'SyntaxError', invalid: 'SyntaxError' },
    notBytes: 'TypeError',
    afterClose: 'InvalidStateError',
    closed: { closeCode: 0, reason: '' },
  },
};

// What each browser does otherwise, merged over EXPECTED; `skip` lists scenarios that cannot
// finish in that browser. Every entry is explained in README.md.
const DIFFERENCES = {
  chromium: {
    closeFromClient: { read: sessionError },
    datagramDrops: { droppedCounted: null },
    // No responseHeaders, and the headers option is not sent; a page sends its Origin.
    protocolAndHeaders: nativeHasHeaders ? { responseHeader: null, serverSaw: { headers: {}, origin: true } } : undefined,
  },
  firefox: {
    skip: ['clientStop'],
    // Sometimes the W3C answer, sometimes the one below, run to run.
    either: ['serverReset', 'serverStop'],
    serverReset: byCode([0, 7, 4294967295], () => ({ name: 'TypeError', source: null, streamErrorCode: null })),
    serverStop: byCode([0, 9, 4294967295], () => ({
      answer: { name: 'TypeError', source: null, streamErrorCode: null },
      error: { name: 'AbortError', source: null, streamErrorCode: null },
      closed: { name: 'AbortError', source: null, streamErrorCode: null },
    })),
    datagramDrops: { mostDropped: false, droppedCounted: null },
    closeFromClient: { read: { ...sessionError, streamErrorCode: 20 }, server: 'closed or failed' },
    // No protocol or responseHeaders attribute; neither the protocols nor the headers option is sent.
    protocolAndHeaders: nativeHasHeaders
      ? { protocol: null, responseHeader: null, serverSaw: { headers: {}, protocols: [], origin: true } }
      : { protocol: null },
  },
};

// `over` laid over `base`, member by member; a value that is not a plain object with members
// (arrays, {} and scalars) replaces what it lies over.
function merge(base, over) {
  if (over === undefined) return base;
  if (typeof over !== 'object' || over === null || Array.isArray(over) || Object.keys(over).length === 0 ||
    typeof base !== 'object' || base === null) return over;
  const out = { ...base };
  for (const [key, value] of Object.entries(over)) out[key] = merge(base[key], value);
  return out;
}

// Each part of `result` that is the W3C answer counts as the browser's own answer there.
function eitherForm(result, w3c, own) {
  if (isDeepStrictEqual(result, w3c)) return own;
  const objects = [result, w3c, own].every((v) => typeof v === 'object' && v !== null);
  if (!objects) return result;
  return Object.fromEntries(Object.entries(result).map(([key, value]) => [key, eitherForm(value, w3c[key], own[key])]));
}

function check(runner, results) {
  const differences = DIFFERENCES[runner] ?? {};
  for (const [name, expected] of Object.entries(EXPECTED)) {
    if ((differences.skip ?? []).includes(name)) continue;
    let result = results[name];
    const want = merge(expected, differences[name]);
    if ((differences.either ?? []).includes(name) && result) result = eitherForm(result, expected, want);
    if (name === 'closeFromClient' && want.server === 'closed or failed') {
      // The server sees the close info, or the connection close before it (README.md).
      if (result?.server?.error === 'WebTransportError') result = { ...result, server: 'closed or failed' };
      else if (result) result = { ...result, server: result.server?.closeCode === 43 ? 'closed or failed' : result.server };
    }
    assert.deepEqual(result, want, `${runner} ${name}: ${JSON.stringify(result)}`);
  }
}

test('the W3C scenarios give the same results in Node, Chromium and Firefox', { timeout: 300_000 }, async (t) => {
  if (missing) {
    t.skip(missing);
    return;
  }
  const server = await startScenarioServer();
  t.after(() => server.stop());
  const { scenarios } = await import('./w3c_scenarios.mjs');
  const names = Object.keys(EXPECTED);

  await t.test('Node (this package)', { timeout: 120_000 }, async () => {
    const ctx = { WebTransport: pkg.WebTransport, WebTransportError: pkg.WebTransportError, base: server.base, hash: server.hash };
    const results = {};
    for (const name of names) {
      try {
        results[name] = await scenarios[name](ctx);
      } catch (error) {
        results[name] = { error: `${error.name}: ${error.message}` };
      }
    }
    check('node', results);
  });

  for (const runner of ['chromium', 'firefox']) {
    await t.test(runner, { timeout: 120_000 }, async (tt) => {
      if (!findBrowser(runner)) {
        tt.skip(`${runner} is not installed (the setup installs it)`);
        return;
      }
      const pages = await startPageServer();
      const skip = DIFFERENCES[runner].skip ?? [];
      const { url, done } = pages.run(names.filter((name) => !skip.includes(name)), server);
      const browser = launchBrowser(runner, url);
      try {
        const { results, userAgent } = await done;
        tt.diagnostic(userAgent);
        check(runner, results);
      } finally {
        await browser.stop();
        await pages.close();
      }
    });
  }
});
