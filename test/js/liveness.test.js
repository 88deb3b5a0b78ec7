'use strict';
// Liveness and shutdown: the factories' NapiLivenessOptions, keep-alive, a peer that went away
// (its port closed: ICMP port unreachable; its process killed), the handshake timeout, the
// server's graceful shutdown with draining, and the UDP port released for a new bind.
//
// No assertion is timed: where a failure must come early, the idle timeout is made far longer
// (60 s) than the test's own timeout, so only the mechanism under test can end the wait in time.
const test = require('node:test');
const assert = require('node:assert/strict');
const dgram = require('node:dgram');
const { spawn } = require('node:child_process');
const path = require('node:path');
const { native, skip, testCertificate, freePort, ROOT } = require('./support/native');

const LONG_IDLE = 60_000;
const FAST = { timeout: 15_000 }; // far below LONG_IDLE

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A server and a pinned client with the given liveness options, and one established session.
async function pairWith({ client: clientOptions, server: serverOptions } = {}) {
  const { cert, key, hash } = testCertificate();
  const port = await freePort();
  const server = native.NapiServer.bind(`127.0.0.1:${port}`, cert, key, serverOptions);
  const client = native.NapiClient.withCertificateHashes([hash], clientOptions);
  const accepted = server.accept().then((request) => request.ok());
  const clientSession = await client.connect(`https://127.0.0.1:${port}/live`);
  return { server, client, port, clientSession, serverSession: await accepted };
}

test('liveness options are checked before anything is made', { skip }, async (t) => {
  const { cert, key, hash } = testCertificate();
  const factories = {
    disableVerify: (o) => native.NapiClient.disableVerify(o),
    withSystemRoots: (o) => native.NapiClient.withSystemRoots(o),
    withCertificateHashes: (o) => native.NapiClient.withCertificateHashes([hash], o),
    bind: (o) => native.NapiServer.bind('127.0.0.1:0', cert, key, o), // bad options: nothing is bound
  };
  const MAX = 2147483647;
  const bad = [
    [{ idleTimeoutMs: 0 }, `idleTimeoutMs must be an integer from 1 to ${MAX}, received 0`],
    [{ idleTimeoutMs: MAX + 1 }, `idleTimeoutMs must be an integer from 1 to ${MAX}, received ${MAX + 1}`],
    [{ keepAliveMs: -1 }, `keepAliveMs must be an integer from 0 to ${MAX}, received -1`],
    [{ keepAliveMs: 0.5 }, `keepAliveMs must be an integer from 0 to ${MAX}, received 0.5`],
    [{ handshakeTimeoutMs: NaN }, `handshakeTimeoutMs must be an integer from 1 to ${MAX}, received NaN`],
    [{ handshakeTimeoutMs: '100' }, `handshakeTimeoutMs must be an integer from 1 to ${MAX}, received a JavaScript string`],
  ];
  for (const [name, make] of Object.entries(factories)) {
    await t.test(name, () => {
      for (const [options, message] of bad) {
        assert.throws(() => make(options), (e) => e instanceof RangeError && e.message === message, message);
      }
      assert.throws(() => make(5), /expected an object \(NapiLivenessOptions\)/);
    });
  }
  await t.test('valid values, undefined and null are taken', () => {
    for (const options of [undefined, null, {}, { idleTimeoutMs: 1, keepAliveMs: 0 }, { idleTimeoutMs: MAX, keepAliveMs: MAX, handshakeTimeoutMs: MAX }]) {
      native.NapiClient.disableVerify(options);
    }
  });
});

test('keep-alive holds a quiet session past twice the idle timeout; without it the session times out', { skip, timeout: 30_000 }, async (t) => {
  await t.test('with keep-alive', async () => {
    const pair = await pairWith({ client: { idleTimeoutMs: 1000, keepAliveMs: 200 }, server: { idleTimeoutMs: 1000 } });
    const ended = Promise.race([pair.clientSession.closed(), pair.serverSession.closed()]).then(() => 'ended');
    assert.equal(await Promise.race([ended, sleep(2500).then(() => 'open')]), 'open');
    pair.clientSession.close(0, '');
    await pair.serverSession.closed();
    pair.server.close();
  });
  await t.test('without', async () => {
    const pair = await pairWith({ client: { idleTimeoutMs: 1000 }, server: { idleTimeoutMs: 1000 } });
    const closed = await pair.clientSession.closed();
    assert.deepEqual([closed.closeCode, closed.how], [0, 'failed']);
    assert.match(closed.reason, /^connection error: timed out: no packet from the peer for the idle timeout of 1 s/);
    pair.server.close();
  });
});

test('a connect to a port where nothing listens fails at once as refused', { skip, ...FAST }, async () => {
  const client = native.NapiClient.disableVerify({ idleTimeoutMs: LONG_IDLE });
  const port = await freePort();
  await assert.rejects(client.connect(`https://127.0.0.1:${port}/`), {
    code: 'GenericFailure',
    message: 'connection error: connection refused',
  });
});

test('the handshake timeout ends a connect nobody answers', { skip, ...FAST }, async (t) => {
  const sink = dgram.createSocket('udp4'); // reads nothing, answers nothing
  await new Promise((resolve) => sink.bind(0, '127.0.0.1', resolve));
  t.after(() => sink.close());
  const client = native.NapiClient.disableVerify({ idleTimeoutMs: LONG_IDLE, handshakeTimeoutMs: 300 });
  // The connect's own deadline and the transport's handshake timeout run out together; either
  // may tell, the transport with what ran out.
  await assert.rejects(client.connect(`https://127.0.0.1:${sink.address().port}/`), {
    message: /^connection error: timed out(: no answer to the QUIC handshake within 300 ms; .*)?$/,
  });
});

// The far end in a process of its own, killed with SIGKILL: its socket closes without a word, and
// this side's next packet (a keep-alive PING at the latest) meets ICMP port unreachable.
const FAR_SERVER = `
  const native = require(${JSON.stringify(ROOT)});
  const cert = Buffer.from(process.env.CERT, 'base64'), key = Buffer.from(process.env.KEY, 'base64');
  const server = native.NapiServer.bind('127.0.0.1:' + process.env.PORT, cert, key);
  const held = [];
  (async () => { for (let r; (r = await server.accept()) !== null;) held.push(await r.ok()); })();
  console.log('listening');
  setInterval(() => {}, 1000); // alive until killed`;
const FAR_CLIENT = `
  const native = require(${JSON.stringify(ROOT)});
  const client = native.NapiClient.withCertificateHashes([Buffer.from(process.env.HASH, 'base64')]);
  client.connect('https://127.0.0.1:' + process.env.PORT + '/far').then((s) => { globalThis.held = s; console.log('connected'); });
  setInterval(() => {}, 1000); // alive until killed`;

function farProcess(source, env) {
  const child = spawn(process.execPath, ['-e', source], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  const ready = new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', (code) => reject(new Error(`far process exited with ${code}`)));
  });
  return { child, ready };
}

// Every kind of pending call on `session`, each settling to a short description.
async function pendingCalls(session) {
  const bi = await session.openBi();
  const send = bi.takeSend();
  const recv = bi.takeRecv();
  const outcome = (p) => p.then((v) => (v === null ? 'null' : v?.message ?? typeof v), (e) => `rejected: ${e.message}`);
  return {
    read: outcome(recv.read(100)),
    // Far beyond the stream's window, which the far end never opens by reading.
    write: outcome(send.write(Buffer.alloc(16 << 20))),
    acceptBi: outcome(session.acceptBi()),
    acceptUni: outcome(session.acceptUni()),
    recvDatagram: outcome(session.recvDatagram()),
    draining: session.draining(),
    closed: session.closed(),
  };
}

async function settled(calls) {
  const entries = await Promise.all(Object.entries(calls).map(async ([k, v]) => [k, await v]));
  return Object.fromEntries(entries);
}

test('a killed peer process is found at the next keep-alive and every pending call settles', { skip, ...FAST }, async (t) => {
  const { cert, key, hash } = testCertificate();
  const live = { idleTimeoutMs: LONG_IDLE, keepAliveMs: 200 };
  const lost = 'connection error: connection refused';
  const expected = {
    read: lost, // NapiStreamErrors
    write: lost,
    acceptBi: `rejected: ${lost}`,
    acceptUni: `rejected: ${lost}`,
    recvDatagram: `rejected: ${lost}`,
    draining: false,
    closed: { closeCode: 0, reason: lost, how: 'failed' },
  };
  await t.test('the server process', async () => {
    const port = await freePort();
    const far = farProcess(FAR_SERVER, { PORT: port, CERT: cert.toString('base64'), KEY: key.toString('base64') });
    await far.ready;
    const session = await native.NapiClient.withCertificateHashes([hash], live).connect(`https://127.0.0.1:${port}/`);
    const calls = await pendingCalls(session);
    far.child.kill('SIGKILL');
    assert.deepEqual(await settled(calls), expected);
  });
  await t.test('the client process', async () => {
    const port = await freePort();
    const server = native.NapiServer.bind(`127.0.0.1:${port}`, cert, key, live);
    t.after(() => server.close());
    const far = farProcess(FAR_CLIENT, { PORT: port, HASH: hash.toString('base64') });
    const session = await (await server.accept()).ok();
    await far.ready;
    const calls = await pendingCalls(session);
    far.child.kill('SIGKILL');
    assert.deepEqual(await settled(calls), expected);
  });
});

test('a closed server lets go of its port once its sessions ended, whoever holds them', { skip, ...FAST }, async () => {
  const { cert, key } = testCertificate();
  const pair = await pairWith();
  pair.clientSession.close(0, '');
  await Promise.all([pair.clientSession.closed(), pair.serverSession.closed()]);
  pair.server.close();
  // `pair` holds every object, so no garbage collection can be what frees the port. The port is
  // released once the connections' closing periods (3 PTOs) are over: try until it is.
  for (;;) {
    try {
      native.NapiServer.bind(`127.0.0.1:${pair.port}`, cert, key).close();
      break;
    } catch (e) {
      assert.match(e.message, /Address already in use/);
      await sleep(20);
    }
  }
  assert.ok(pair.clientSession && pair.serverSession);
});

test('shutdown drains every session, closes those left after the grace period, then frees the port', { skip, ...FAST }, async () => {
  const { cert, key, hash } = testCertificate();
  const port = await freePort();
  const server = native.NapiServer.bind(`127.0.0.1:${port}`, cert, key);
  const client = native.NapiClient.withCertificateHashes([hash]);
  const url = `https://127.0.0.1:${port}/drain`;
  const serverSessions = [];
  const accepting = (async () => {
    for (let i = 0; i < 2; i++) serverSessions.push(await (await server.accept()).ok());
  })();
  const obliging = await client.connect(url);
  const ignoring = await client.connect(url);
  await accepting;
  // One client ends its session as soon as it is asked to; the other ignores the request.
  const obliged = obliging.draining().then((asked) => {
    if (asked) obliging.close(5, 'leaving');
    return asked;
  });
  const ignored = ignoring.draining();
  await server.shutdown({ graceMs: 300, code: 7, reason: 'bye' });
  assert.deepEqual(await Promise.all([obliged, ignored]), [true, true]);
  assert.deepEqual(await serverSessions[0].closed(), { closeCode: 5, reason: 'leaving', how: 'remote' });
  assert.deepEqual(await ignoring.closed(), { closeCode: 7, reason: 'bye', how: 'remote' });
  // The server was never asked to drain; accepting has stopped; the port is free at once.
  assert.equal(await serverSessions[1].draining(), false);
  assert.equal(await server.accept(), null);
  native.NapiServer.bind(`127.0.0.1:${port}`, cert, key).close();
});

test('shutdown options are checked', { skip }, () => {
  const { cert, key } = testCertificate();
  const server = native.NapiServer.bind('127.0.0.1:0', cert, key);
  try {
    for (const [options, message] of [
      [{ graceMs: -1 }, /graceMs must be an integer from 0 to 2147483647, received -1/],
      [{ code: 2 ** 32 }, /code must be an integer from 0 to 4294967295, received 4294967296/],
    ]) {
      assert.throws(() => server.shutdown(options), (e) => e instanceof RangeError && message.test(e.message));
    }
    assert.throws(() => server.shutdown({ reason: 5 }), /NapiShutdownOptions.reason/);
  } finally {
    server.close();
  }
});
