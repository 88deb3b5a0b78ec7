'use strict';
// Chromium's own WebTransport API against our server: every flow of the
// browser interop runs in a page (page/flows.js) and is checked here, with what
// the server reports on its side.
const assert = require('node:assert/strict');
const test = require('node:test');

const { launchChromium, unavailable } = require('./support/chromium');
const { InteropServer, find } = require('./support/interop_server');
const { moduleMissing, startModuleServer } = require('./support/module_server');
const { startPageServer } = require('./support/page_server');

// The server under test: the same server written with the Node module (default), or the C++
// browser_interop_server with WT_BROWSER_SERVER=cpp (to tell a module fault from a transport one).
const useCpp = process.env.WT_BROWSER_SERVER === 'cpp';
const startServer = useCpp ? () => InteropServer.start() : startModuleServer;
const missing =
  unavailable() ??
  (useCpp
    ? find() ? null : 'browser_interop_server is not built (build the tree, or set WT_INTEROP_SERVER)'
    : moduleMissing());

// A step that waits on the browser gets this long before it counts as hung.
const STEP = { timeout: 60_000 };

test('Chromium WebTransport interop', { timeout: 240_000 }, async (t) => {
  if (missing) {
    t.skip(missing);
    return;
  }
  const server = await startServer();
  t.diagnostic(`server: ${useCpp ? 'C++ browser_interop_server' : 'the Node module (support/module_server_main.js)'}`);
  const pages = await startPageServer();
  const browser = await launchChromium({ onConsole: (text) => t.diagnostic(`page: ${text}`) });
  t.after(async () => {
    await browser.close();
    await pages.close();
    await server.stop();
  });
  await browser.page.goto(pages.url);
  await browser.page.waitForFunction(() => window.flows !== undefined);
  // Runs a flow of the page against `target`; fails at once if that server dies
  // (unless it is meant to have gone: `watch` false).
  const run = (name, args = {}, target = server, { watch = true } = {}) => {
    const flow = browser.page.evaluate(([f, base, hash, a]) => window.flows[f]({ base, hash }, a), [
      name,
      target.base,
      target.hash,
      args,
    ]);
    return watch ? target.watch(flow) : flow;
  };

  await t.test('a session becomes ready and the server sees its URL', STEP, async () => {
    const { url } = await run('ready');
    assert.equal(url, `${server.base}/ready/path?query=1`);
    const session = await server.next((e) => e.event === 'session' && e.url === url);
    // The page's origin, which a browser must send and a server must check.
    if (!useCpp) assert.equal(session.origin, new URL(pages.url).origin);
  });

  await t.test('the server picks one of the protocols the page offers', { ...STEP, skip: useCpp && 'the C++ server selects none' }, async () => {
    assert.deepEqual(await run('protocol', { offer: ['chat-v3', 'chat-v2'] }), { protocol: 'chat-v2' });
    const session = await server.next((e) => e.event === 'session' && e.url === `${server.base}/protocol`);
    assert.deepEqual(session.protocols, ['chat-v3', 'chat-v2']);
  });

  await t.test('a 16 MiB browser stream is echoed byte for byte', STEP, async () => {
    assert.deepEqual(await run('echoBig', { size: 16 << 20 }), { received: 16 << 20, firstMismatch: -1 });
  });

  await t.test('100 browser streams at once are each echoed', STEP, async () => {
    assert.deepEqual(await run('echoMany', { count: 100 }), { echoed: 100 });
  });

  await t.test('the page reads and writes a server-opened bidirectional stream', STEP, async () => {
    assert.deepEqual(await run('serverBi'), {
      greeting: 'hello from the server',
      rest: ' and back',
      reply: 'ok',
    });
  });

  await t.test('the page reads a server-opened unidirectional stream', STEP, async () => {
    assert.deepEqual(await run('serverUni'), { text: 'hello on a uni stream', reply: 'ok' });
  });

  await t.test('the server reads a browser unidirectional stream', STEP, async () => {
    assert.deepEqual(await run('browserUni', { size: 100_000 }), { size: 100_000, same: true });
    await server.next((e) => e.event === 'uni' && e.url === `${server.base}/browser-uni` && e.size === 100_000);
  });

  await t.test('datagrams go both ways', STEP, async () => {
    const { echoed, maxDatagramSize } = await run('datagrams', { count: 5 });
    assert.deepEqual(echoed, ['datagram 0', 'datagram 1', 'datagram 2', 'datagram 3', 'datagram 4']);
    t.diagnostic(`page maxDatagramSize: ${maxDatagramSize}`);
  });

  // The server sends application codes from the whole 32-bit range.
  for (const code of [0, 7, 0xffffffff]) {
    await t.test(`a server reset with code ${code} is seen by the page`, STEP, async () => {
      const { error } = await run('serverReset', { code });
      assert.equal(error?.name, 'WebTransportError', JSON.stringify(error));
      assert.equal(error.source, 'stream');
      assert.equal(error.streamErrorCode, code);
    });

    await t.test(`a server STOP_SENDING with code ${code} is seen by the page`, STEP, async () => {
      const { reply, error } = await run('serverStop', { code });
      assert.equal(reply, 'ok');
      assert.equal(error?.name, 'WebTransportError', JSON.stringify(error));
      assert.equal(error.source, 'stream');
      assert.equal(error.streamErrorCode, code);
    });
  }

  // Chromium's WebTransportErrorInit.streamErrorCode is an octet: the page can
  // only send codes 0 to 255 (larger ones are clamped to 255).
  for (const code of [0, 7, 255]) {
    await t.test(`a page reset with code ${code} is seen by the server`, STEP, async () => {
      assert.deepEqual(await run('browserReset', { code }), { ready: 'ready\n', seen: `reset ${code}\n` });
    });

    await t.test(`a page STOP_SENDING with code ${code} is seen by the server`, STEP, async () => {
      assert.deepEqual(await run('browserStop', { code }), { ready: 'ready\n', seen: `stopped ${code}` });
    });
  }

  await t.test('a server close with a code and a reason is seen by the page', STEP, async () => {
    const outcome = await run('serverClose', { code: 42, reason: 'server says bye' });
    assert.deepEqual(outcome, { closed: { closeCode: 42, reason: 'server says bye' }, error: null });
  });

  await t.test('a page close with a code and a reason is seen by the server', STEP, async () => {
    const path = '/browser-close';
    const outcome = await run('browserClose', { code: 43, reason: 'page says bye', path });
    assert.deepEqual(outcome, { closed: { closeCode: 43, reason: 'page says bye' } });
    const closed = await server.next((e) => e.event === 'closed' && e.url === server.base + path);
    assert.equal(closed.code, 43, JSON.stringify(closed));
    assert.equal(closed.reason, 'page says bye');
  });

  await t.test('a session the server lets go of ends cleanly for the page', STEP, async () => {
    assert.deepEqual(await run('dropped'), { closed: { closeCode: 0, reason: '' }, error: null });
  });

  await t.test('a rejected request fails the page\'s ready and closed', STEP, async () => {
    const { ready, closed } = await run('rejected');
    assert.equal(ready?.name, 'WebTransportError', JSON.stringify(ready));
    assert.equal(closed?.name, 'WebTransportError', JSON.stringify(closed));
    await server.next((e) => e.event === 'rejected' && e.url === `${server.base}/reject`);
  });

  // A graceful shutdown sends GOAWAY and WT_DRAIN_SESSION: what Chromium makes of them is in
  // README.md. Only the module's server has the shutdown command.
  await t.test('a server shutdown leaves the page its session until the grace period ends', { ...STEP, skip: useCpp }, async () => {
    const own = await startServer();
    try {
      const opened = await run('openWithEcho', { path: '/drain' }, own);
      assert.equal(opened.before, 'before');
      await own.next((e) => e.event === 'session');
      own.send('shutdown 500 7 bye');
      const outcome = await run('afterDrain', {}, own);
      t.diagnostic(`Chromium has WebTransport.draining: ${opened.hasDraining}`);
      // The page's stream still works; the session ends with the shutdown's code and reason.
      assert.deepEqual(outcome, { after: 'after', closed: { closeCode: 7, reason: 'bye' }, drained: opened.hasDraining });
      await own.next((e) => e.event === 'shutdown');
    } finally {
      await own.stop();
    }
  });

  await t.test('a server process that shuts down closes the page\'s session', STEP, async () => {
    const own = await startServer();
    try {
      await run('openAndKeep', { path: '/kept' }, own);
      await own.next((e) => e.event === 'session');
      await own.stop();
      assert.deepEqual(await run('waitClosed', {}, own, { watch: false }), {
        closed: { closeCode: 0, reason: 'server shutting down' },
        error: null,
      });
    } finally {
      await own.stop();
    }
  });
});
