'use strict';
// Lifetimes: worker threads loading and unloading the module beside the main thread, objects
// collected while their calls are pending, and processes that end with sessions and calls open.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { native, skip, sessionPair, ROOT } = require('./support/native');

const SUPPORT = path.join(__dirname, 'support', 'native.js');

// Runs `source` in a worker thread (with `support` the fixtures module) and resolves with the
// first message it posts; the worker then ends.
function inWorker(source, { terminate = false } = {}) {
  const code = `
    const { parentPort } = require('node:worker_threads');
    const support = require(${JSON.stringify(SUPPORT)});
    (async () => { ${source} })().then(
      (value) => parentPort.postMessage({ value }),
      (error) => parentPort.postMessage({ error: String(error && error.stack || error) }));`;
  const worker = new Worker(code, { eval: true });
  return new Promise((resolve, reject) => {
    worker.once('error', reject);
    worker.once('message', async (message) => {
      if (terminate) await worker.terminate();
      else await new Promise((done) => worker.once('exit', done));
      if (message.error) reject(new Error(message.error));
      else resolve(message.value);
    });
  });
}

// Runs `source` in a fresh Node.js process; resolves with its exit code, signal and output.
function inProcess(source, { support = true, env = {}, timeout = 0 } = {}) {
  const code = support ? `const support = require(${JSON.stringify(SUPPORT)});\n${source}` : source;
  const child = spawn(process.execPath, ['--expose-gc', '-e', code],
    { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env }, timeout });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  return new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal, output })));
}

const WORKER_BODY = `
  const { native } = support;
  const keys = Object.keys(native);
  const client = native.NapiClient.disableVerify();
  const rejection = await client.connect('no-scheme').catch((e) => e.message);
  return { keys, rejection };`;

test('worker threads load and unload the module beside the main thread', { skip }, async () => {
  const expected = { keys: Object.keys(native), rejection: 'relative URL without a base' };
  // Several at once, then one after another: each registration sees the complete exports and a
  // working runtime, and an ending worker leaves the others (and the main thread) running.
  assert.deepEqual(await Promise.all([1, 2, 3, 4].map(() => inWorker(WORKER_BODY))), Array(4).fill(expected));
  for (let i = 0; i < 3; i++) assert.deepEqual(await inWorker(WORKER_BODY), expected);
  await assert.rejects(native.NapiClient.disableVerify().connect('no-scheme'), /relative URL without a base/);
});

test('the runtime starts again for a worker after the last environment let it go', { skip }, async () => {
  // The main thread of that process never loads the module: each worker in turn is its only
  // environment, so each one starts the shared runtime and its exit shuts it down.
  const workerCode = `
    const { parentPort } = require('node:worker_threads');
    const native = require(${JSON.stringify(ROOT)});
    native.NapiClient.disableVerify().connect('no-scheme').catch((e) => parentPort.postMessage(e.message));`;
  const result = await inProcess(`
    const { Worker } = require('node:worker_threads');
    const run = () => new Promise((resolve, reject) => {
      const w = new Worker(${JSON.stringify(workerCode)}, { eval: true });
      w.once('message', (v) => w.once('exit', () => resolve(v)));
      w.once('error', reject);
    });
    (async () => { for (let i = 0; i < 3; i++) console.log('worker:' + await run()); })()
      .catch((e) => { console.error(e); process.exit(1); });`, { support: false });
  assert.equal(result.code, 0, result.output);
  assert.equal(result.output.match(/worker:relative URL without a base/g)?.length, 3, result.output);
});

test('the only environment, a worker, is terminated while datagrams are read', { skip }, async () => {
  // Its runtime shuts down before the worker's objects are finalized, with the session's datagram
  // reader waiting.
  const workerCode = `
    const { parentPort } = require('node:worker_threads');
    const support = require(${JSON.stringify(SUPPORT)});
    (async () => {
      const pair = await support.sessionPair();
      pair.clientSession.sendDatagram(Buffer.from('one'));
      await pair.serverSession.recvDatagram();
      pair.serverSession.recvDatagram();
      parentPort.postMessage('reading');
    })();`;
  const result = await inProcess(`
    const { Worker } = require('node:worker_threads');
    const w = new Worker(${JSON.stringify(workerCode)}, { eval: true });
    w.once('error', (e) => { console.error(e); process.exit(1); });
    w.once('message', async (m) => { await w.terminate(); console.log('worker:' + m); });`, { support: false });
  assert.equal(result.code, 0, result.output);
  assert.match(result.output, /worker:reading/);
});

test('with the event loop and the workers kept polling, calls settle, workers end and the process exits by itself', { skip }, async () => {
  // WEBTRANSPORT_JS_SPIN_US keeps each environment's loop polling after its calls (and
  // WEBTRANSPORT_SPIN_US the workers, whatever the machine's default): a round trip on a stream in
  // the main thread, a worker terminated while a read waits, then nothing pending: the polling must
  // not hold the process alive.
  const workerCode = `
    const { parentPort } = require('node:worker_threads');
    const support = require(${JSON.stringify(SUPPORT)});
    (async () => {
      const pair = await support.sessionPair();
      const bi = await pair.clientSession.openBi();
      bi.takeRecv().read(100);
      parentPort.postMessage('reading');
    })();`;
  const result = await inProcess(`
    const { Worker } = require('node:worker_threads');
    (async () => {
      const pair = await support.sessionPair();
      const bi = await pair.clientSession.openBi();
      const send = bi.takeSend();
      if ((await send.write(Buffer.from('ping'))) !== null) throw new Error('write failed');
      await send.finish();
      const peer = await pair.serverSession.acceptBi();
      const got = await peer.takeRecv().read(100);
      console.log('read:' + got.toString());
      const w = new Worker(${JSON.stringify(workerCode)}, { eval: true });
      const m = await new Promise((resolve, reject) => { w.once('message', resolve); w.once('error', reject); });
      await w.terminate();
      console.log('worker:' + m);
      pair.clientSession.close(0, '');
      pair.server.close();
    })().catch((e) => { console.error(e); process.exit(1); });`, { env: { WEBTRANSPORT_JS_SPIN_US: '1000', WEBTRANSPORT_SPIN_US: '1000' }, timeout: 30_000 });
  assert.equal(result.code, 0, result.output);
  assert.match(result.output, /read:ping/);
  assert.match(result.output, /worker:reading/);
});

test('a worker terminated while its calls wait leaves the main thread working', { skip }, async () => {
  const ready = await inWorker(`
    const { server, client, url } = await support.endpoints();
    server.accept();                      // waits for ever: nobody connects
    client.connect(url + '/never');       // waits for the server's answer
    return 'waiting';`, { terminate: true });
  assert.equal(ready, 'waiting');
  const pair = await sessionPair('/after-worker');
  assert.equal(pair.requestUrl, pair.url + '/after-worker');
  pair.clientSession.close(0, '');
  pair.server.close();
});

test('objects dropped by the script stay alive while their calls are pending', { skip }, async () => {
  const result = await inProcess(`
    (async () => {
      const pair = await support.sessionPair();
      let accepting = pair.serverSession.acceptUni();   // receiver dropped below
      pair.serverSession = null;
      pair.request = null;
      for (let i = 0; i < 5; i++) { global.gc(); await new Promise((r) => setImmediate(r)); }
      const send = await pair.clientSession.openUni();
      assert(await send.write(Buffer.from('still here')) === null);
      await send.finish();
      const recv = await accepting;
      console.log('read:' + (await recv.read(100)).toString());
      process.exit(0);
    })().catch((e) => { console.error(e); process.exit(1); });
    function assert(ok) { if (!ok) throw new Error('assertion failed'); }`);
  assert.equal(result.code, 0, result.output);
  assert.match(result.output, /read:still here/);
});

test('a process ends with sessions open and calls pending', { skip }, async (t) => {
  const establish = `
    const pair = await support.sessionPair();
    const bi = await pair.clientSession.openBi();
    bi.takeSend().write(Buffer.from('x'));
    pair.serverSession.acceptUni();
    pair.serverSession.recvDatagram();
    pair.clientSession.closed();`;
  await t.test('by process.exit', async () => {
    const result = await inProcess(`(async () => { ${establish}; process.exit(0); })();`);
    assert.deepEqual([result.code, result.signal], [0, null], result.output);
  });
  await t.test('by the end of the script, sessions open but nothing pending', async () => {
    const result = await inProcess(`(async () => {
      const pair = await support.sessionPair();
      globalThis.keep = pair;
      pair.server.close();
    })();`);
    assert.deepEqual([result.code, result.signal], [0, null], result.output);
  });
});

// Source that streams Buffers of `mib` MiB on four streams between `pair`'s client and server
// (the server reads them all): the transport reads those Buffers in place while they are in flight.
const streamFourWays = (mib) => `
    pair.serverSession.acceptBi().then(async function drain(bi) {
      pair.serverSession.acceptBi().then(drain, () => {});
      const recv = bi.takeRecv();
      while (Buffer.isBuffer(await recv.read(1 << 20)));
    }, () => {});
    for (let s = 0; s < 4; s++) {
      (async () => {
        const send = (await pair.clientSession.openBi()).takeSend();
        while (await send.write(Buffer.alloc(${mib} << 20, s)) === null);
      })().catch(() => {});
    }`;

// A worker that streams 4 MiB Buffers between its own server and client: its teardown must end
// that before its heap is freed.
const STREAMING_WORKER = `
  const { parentPort } = require('node:worker_threads');
  const support = require(${JSON.stringify(SUPPORT)});
  (async () => {
    const pair = await support.sessionPair();
    ${streamFourWays(4)}
    parentPort.postMessage('streaming');
  })();`;

// Runs rounds of STREAMING_WORKER in a fresh process, each terminated 0 to `maxDelayMs` after it
// started streaming; the process's main thread loads the module too when `mainLoads` (otherwise
// each worker's end unloads it and shuts the runtime down).
function terminateStreamingWorkers(rounds, mainLoads, maxDelayMs) {
  return inProcess(`
    const { Worker } = require('node:worker_threads');
    ${mainLoads ? `require(${JSON.stringify(ROOT)});` : ''}
    (async () => {
      for (let i = 0; i < ${rounds}; i++) {
        const w = new Worker(${JSON.stringify(STREAMING_WORKER)}, { eval: true });
        await new Promise((resolve, reject) => { w.once('message', resolve); w.once('error', reject); });
        await new Promise((resolve) => setTimeout(resolve, Math.random() * ${maxDelayMs}));
        await w.terminate();
      }
      console.log('rounds done');
    })().catch((e) => { console.error(e); process.exit(1); });`, { support: false });
}

test('workers terminated while the transport reads their Buffers', { skip }, async (t) => {
  for (const mainLoads of [true, false]) {
    await t.test(mainLoads ? 'beside a main thread that loaded the module' : 'as the only environments', async () => {
      const result = await terminateStreamingWorkers(mainLoads ? 12 : 20, mainLoads, mainLoads ? 300 : 100);
      assert.deepEqual([result.code, result.signal], [0, null], result.output);
      assert.match(result.output, /rounds done/);
      assert.doesNotMatch(result.output, /AddressSanitizer|runtime error|still held/);
    });
  }
});

test('process.exit() while streams and datagrams are in flight', { skip }, async () => {
  for (let run = 0; run < 5; run++) {
    const result = await inProcess(`(async () => {
      const pair = await support.sessionPair();
      ${streamFourWays(1)}
      setInterval(() => pair.clientSession.sendDatagram(Buffer.alloc(1000)), 0);
      setTimeout(() => process.exit(0), 50 + Math.random() * 200);
    })();`);
    assert.deepEqual([result.code, result.signal], [0, null], result.output);
    assert.doesNotMatch(result.output, /AddressSanitizer|runtime error/);
  }
});
