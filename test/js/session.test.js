'use strict';
// Client, server, request and session classes end to end over loopback: establishing sessions,
// answering requests, datagrams, closing, and the errors scripts see on the way.
const test = require('node:test');
const assert = require('node:assert/strict');
const { native, skip, endpoints, sessionPair, testCertificate } = require('./support/native');

async function rejectsWith(promise, message) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof Error);
    assert.equal(error.code, 'GenericFailure');
    if (message instanceof RegExp) assert.match(error.message, message);
    else assert.equal(error.message, message);
    return true;
  });
}

test('a session is established and its request answered once', { skip }, async () => {
  const ends = await endpoints();
  const accepting = ends.server.accept();
  const connecting = ends.client.connect(`${ends.url}/chat?room=1`, { protocols: ['a', 'b'] });
  const request = await accepting;
  assert.ok(request instanceof native.NapiRequest);
  const url = request.url;
  assert.ok(url instanceof Promise);
  assert.equal(await url, `${ends.url}/chat?room=1`);
  const serverSession = await request.ok();
  const clientSession = await connecting;
  assert.ok(serverSession instanceof native.NapiSession);
  assert.ok(clientSession instanceof native.NapiSession);
  // ok() answers without selecting a protocol.
  assert.equal(clientSession.protocol, null);
  assert.equal(serverSession.protocol, null);
  await rejectsWith(request.ok(), 'request already consumed');
  await rejectsWith(request.url, 'request already consumed');
  await rejectsWith(request.reject(404), 'request already consumed');
  clientSession.close(0, '');
  ends.server.close();
});

test('reject answers a status; statuses outside 100..999 consume the request unanswered', { skip }, async (t) => {
  const ends = await endpoints();
  t.after(() => ends.server.close());
  // The client's outcome, observed from the start so that an early rejection is handled.
  const connect = () => {
    const connecting = ends.client.connect(`${ends.url}/r`);
    return connecting.then(() => 'connected', (error) => error);
  };
  await t.test('404 resolves undefined and the client fails', async () => {
    const outcome = connect();
    const request = await ends.server.accept();
    assert.equal(await request.reject(404), undefined);
    const error = await outcome;
    assert.ok(error instanceof Error);
    assert.equal(error.code, 'GenericFailure');
  });
  for (const status of [99, 1000]) {
    await t.test(`${status}`, async () => {
      const outcome = connect();
      const request = await ends.server.accept();
      await rejectsWith(request.reject(status), 'invalid status code: invalid status code');
      await rejectsWith(request.url, 'request already consumed');
      assert.ok((await outcome) instanceof Error);
    });
  }
});

test('close() settles a waiting accept with null, and later ones at once', { skip }, async () => {
  const { server } = await endpoints();
  const waiting = [server.accept(), server.accept()];
  server.close();
  assert.deepEqual(await Promise.all(waiting), [null, null]);
  assert.equal(await server.accept(), null);
  server.close();
  assert.equal(await server.accept(), null);
});

test('datagrams travel both ways as Buffers', { skip }, async () => {
  const { clientSession, serverSession, server } = await sessionPair();
  assert.ok(clientSession.maxDatagramSize() > 0);
  clientSession.sendDatagram(Buffer.from('ping'));
  const ping = await serverSession.recvDatagram();
  assert.ok(Buffer.isBuffer(ping));
  assert.equal(ping.toString(), 'ping');
  serverSession.sendDatagram(Buffer.from('pong'));
  assert.equal((await clientSession.recvDatagram()).toString(), 'pong');
  clientSession.sendDatagram(Buffer.alloc(0));
  assert.equal((await serverSession.recvDatagram()).length, 0);
  clientSession.close(0, '');
  server.close();
});

test('recvDatagram calls get one datagram each, and the session\'s end rejects waiting and later calls', { skip }, async () => {
  const { clientSession, serverSession, server } = await sessionPair();
  const sent = ['a', 'b', 'c', 'd', 'e', 'f'];
  // Calls waiting before the datagrams come, then calls for datagrams that may already be read.
  const early = [serverSession.recvDatagram(), serverSession.recvDatagram()];
  for (const text of sent) clientSession.sendDatagram(Buffer.from(text));
  const got = await Promise.all(early);
  for (let i = early.length; i < sent.length; i++) got.push(await serverSession.recvDatagram());
  assert.deepEqual(got.map(String).sort(), sent);
  let waitingError;
  const waiting = assert.rejects(serverSession.recvDatagram(), (e) => { waitingError = e; return e.code === 'GenericFailure'; });
  clientSession.close(7, 'done');
  await serverSession.closed();
  await waiting;
  assert.ok(waitingError.message.length > 0);
  // Later calls read on their own and meet the same ending.
  await rejectsWith(serverSession.recvDatagram(), waitingError.message);
  await rejectsWith(serverSession.recvDatagram(), waitingError.message);
  server.close();
});

test('datagrams read ahead are taken in one turn, and calls still settle in call order', { skip }, async () => {
  const { clientSession, serverSession, server } = await sessionPair();
  const sent = Array.from({ length: 8 }, (_, i) => `d${i}`);
  for (const text of sent) clientSession.sendDatagram(Buffer.from(text));
  const got = [String(await serverSession.recvDatagram())];
  await new Promise((resolve) => setTimeout(resolve, 300)); // the rest arrive and are read ahead
  // Calls made together: those finding a datagram are settled by the call itself (their reactions
  // run before this function's next microtask), the last one waits.
  const order = [];
  const calls = Array.from({ length: sent.length }, (_, i) =>
    serverSession.recvDatagram().then((d) => { order.push(i); return String(d); }));
  await Promise.resolve();
  assert.deepEqual(order, [0, 1, 2, 3, 4, 5, 6], 'the calls finding a datagram settled at once, in order');
  clientSession.sendDatagram(Buffer.from('late'));
  got.push(...await Promise.all(calls));
  assert.deepEqual(order, [0, 1, 2, 3, 4, 5, 6, 7]);
  assert.equal(got.pop(), 'late');
  assert.deepEqual(got.sort(), sent);
  clientSession.close(0, '');
  server.close();
});

test('a close reason over 1024 bytes is cut on a UTF-8 character boundary', { skip }, async (t) => {
  const cases = [
    ['1025 ASCII bytes', 'a'.repeat(1025), 'a'.repeat(1024)],
    // Too long for one capsule: the peer used to see code 0 and a connection error.
    ['100 KB', 'r'.repeat(100 * 1024), 'r'.repeat(1024)],
    ['three-byte characters', '\u20ac'.repeat(400), '\u20ac'.repeat(341)],
    ['a four-byte character across the limit', 'abc' + '\u{1F600}'.repeat(300), 'abc' + '\u{1F600}'.repeat(255)],
  ];
  for (const [name, reason, seen] of cases) {
    await t.test(name, async () => {
      const { clientSession, serverSession, server } = await sessionPair('/long-reason');
      clientSession.close(7, reason);
      const info = await serverSession.closed();
      assert.equal(info.closeCode, 7);
      assert.equal(info.reason, seen);
      assert.ok(Buffer.byteLength(info.reason) <= 1024);
      server.close();
    });
  }
});

test('connect refuses a URL whose scheme is not https before anything is sent', { skip }, async (t) => {
  const ends = await endpoints();
  t.after(() => ends.server.close());
  const port = new URL(ends.url).port;
  for (const scheme of ['wss', 'http']) {
    await rejectsWith(ends.client.connect(`${scheme}://127.0.0.1:${port}/x`),
      `unsupported URL scheme "${scheme}:": a WebTransport session is opened with an https:// URL`);
  }
  // Nothing reached the server: the next request it accepts is the https one.
  const accepted = ends.server.accept();
  const connecting = ends.client.connect(`${ends.url}/after`);
  const request = await accepted;
  assert.equal(await request.url, `${ends.url}/after`);
  await request.ok();
  (await connecting).close(0, '');
});

test('a certificate that matches no pinned hash is refused with its own digest', { skip }, async (t) => {
  const ends = await endpoints();
  t.after(() => ends.server.close());
  const accepting = ends.server.accept();
  accepting.catch(() => {});
  const { hash } = testCertificate();
  const wrong = Buffer.alloc(32, 7);
  const client = native.NapiClient.withCertificateHashes([wrong]);
  await rejectsWith(client.connect(`${ends.url}/pinned`), new RegExp(
    '^connection error: invalid peer certificate: unknown issuer: the server\'s certificate has SHA-256 ' +
    hash.toString('hex') + ', which matches none of the 1 pinned hash; '));
});

test('a host name that does not resolve says what the resolver said', { skip }, async () => {
  const client = native.NapiClient.disableVerify();
  await rejectsWith(client.connect('https://nonexistent.invalid/'),
    /^invalid DNS name: nonexistent\.invalid \(the name lookup failed: .+; check the host name and the system's resolver\)$/);
});

test('closing with a code and reason: the peer sees both, cached, and later calls fail', { skip }, async () => {
  const { clientSession, serverSession, server } = await sessionPair();
  const peerClosed = serverSession.closed();
  clientSession.close(42, 'bye now');
  const info = await peerClosed;
  assert.deepEqual(Object.keys(info), ['closeCode', 'reason', 'how']);
  assert.deepEqual(info, { closeCode: 42, reason: 'bye now', how: 'remote' });
  assert.deepEqual(await serverSession.closed(), info);
  const local = await clientSession.closed();
  assert.equal(typeof local.closeCode, 'number');
  assert.equal(typeof local.reason, 'string');
  assert.equal(local.how, 'local');
  // Operations on the ended session carry the session error's text.
  let rejection;
  await assert.rejects(serverSession.openBi(), (e) => { rejection = e; return e.code === 'GenericFailure'; });
  assert.ok(rejection.message.length > 0);
  assert.throws(() => serverSession.sendDatagram(Buffer.from('late')), (e) => e.code === 'GenericFailure');
  server.close();
});
