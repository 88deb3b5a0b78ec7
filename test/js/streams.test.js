'use strict';
// Stream classes end to end: data in order both ways, the halves of a bidirectional stream, the
// peer's reset and stop seen as NapiStreamError values, misuse seen as rejections, and the order in
// which calls on one stream run.
const test = require('node:test');
const assert = require('node:assert/strict');
const { native, skip, sessionPair } = require('./support/native');

let pair;
test.before(async () => { if (!skip) pair = await sessionPair('/streams'); });
test.after(() => { if (pair) { pair.clientSession.close(0, ''); pair.server.close(); } });

// A bidirectional stream opened by the client and accepted by the server, data flowing first.
async function biPair() {
  const opened = await pair.clientSession.openBi();
  const clientSend = opened.takeSend();
  const clientRecv = opened.takeRecv();
  assert.equal(await clientSend.write(Buffer.from('open')), null);
  const accepted = await pair.serverSession.acceptBi();
  const serverRecv = accepted.takeRecv();
  const serverSend = accepted.takeSend();
  assert.equal((await serverRecv.read(4)).toString(), 'open');
  return { clientSend, clientRecv, serverSend, serverRecv };
}

async function readAll(recv) {
  const chunks = [];
  for (;;) {
    const chunk = await recv.read(65536);
    if (chunk === null) return Buffer.concat(chunks);
    assert.ok(Buffer.isBuffer(chunk), `read resolved ${JSON.stringify(chunk)}`);
    chunks.push(chunk);
  }
}

function assertStreamError(value, source, message, code) {
  assert.equal(value.source, source);
  assert.equal(value.message, message);
  if (code === undefined) {
    assert.deepEqual(Object.keys(value), ['source', 'message']);
    assert.equal('streamErrorCode' in value, false);
  } else {
    assert.deepEqual(Object.keys(value), ['source', 'message', 'streamErrorCode']);
    assert.equal(value.streamErrorCode, code);
  }
}

test('a bidirectional echo, in order, then a clean end', { skip }, async () => {
  const { clientSend, clientRecv, serverSend, serverRecv } = await biPair();
  const payload = Buffer.alloc(3 * 1024 * 1024);
  for (let i = 0; i < payload.length; i++) payload[i] = (i * 7) & 0xff;
  // Writes issued together run one after another, in call order.
  const writes = [];
  for (let off = 0; off < payload.length; off += 256 * 1024) {
    writes.push(clientSend.write(payload.subarray(off, off + 256 * 1024)));
  }
  writes.push(clientSend.finish());
  const received = readAll(serverRecv);
  assert.deepEqual(await Promise.all(writes), [...Array(writes.length - 1).fill(null), undefined]);
  const echoed = await received;
  assert.ok(echoed.equals(payload));
  await serverSend.write(echoed);
  await serverSend.finish();
  assert.ok((await readAll(clientRecv)).equals(payload));
  assert.equal(await clientRecv.read(10), null);
});

test('unidirectional streams each way', { skip }, async () => {
  for (const [from, to] of [[pair.clientSession, pair.serverSession], [pair.serverSession, pair.clientSession]]) {
    const send = await from.openUni();
    assert.ok(send instanceof native.NapiSendStream);
    assert.equal(await send.write(Buffer.from('one way')), null);
    await send.finish();
    const recv = await to.acceptUni();
    assert.ok(recv instanceof native.NapiRecvStream);
    assert.equal((await readAll(recv)).toString(), 'one way');
  }
});

test('each half of a bidirectional stream is taken once', { skip }, async () => {
  const bi = await pair.clientSession.openBi();
  const send = bi.takeSend();
  assert.ok(send instanceof native.NapiSendStream);
  assert.throws(() => bi.takeSend(), { code: 'GenericFailure', message: 'send stream already taken' });
  assert.ok(bi.takeRecv() instanceof native.NapiRecvStream);
  assert.throws(() => bi.takeRecv(), { code: 'GenericFailure', message: 'recv stream already taken' });
  // The taken half still works; the peer drains the stream so later tests accept their own.
  await send.write(Buffer.from('taken'));
  await send.finish();
  const accepted = await pair.serverSession.acceptBi();
  assert.equal((await readAll(accepted.takeRecv())).toString(), 'taken');
});

test('a reset by the peer resolves a NapiStreamError with its code', { skip }, async (t) => {
  for (const code of [7, 0]) {
    await t.test(`code ${code}`, async () => {
      const { clientSend, serverRecv } = await biPair();
      await clientSend.reset(code);
      const outcome = await serverRecv.read(100);
      assertStreamError(outcome, 'stream', `RESET_STREAM: ${code}`, code);
      assert.equal(outcome.source, native.NapiErrorSource.Stream);
      await assert.rejects(clientSend.write(Buffer.from('x')), { code: 'GenericFailure', message: 'stream closed' });
    });
  }
});

test('a stop by the peer resolves write and wait with a NapiStreamError', { skip }, async () => {
  const { clientSend, serverRecv } = await biPair();
  const closed = clientSend.closed();
  assert.ok(closed instanceof native.NapiSendClosed);
  await serverRecv.stop(3);
  const waited = closed.wait();
  await assert.rejects(closed.wait(), { code: 'GenericFailure', message: 'already waited' });
  assertStreamError(await waited, 'stream', 'STOP_SENDING: 3', 3);
  let outcome = null;
  // The stop reaches this side some time after stop() resolved: write until a write sees it.
  while (outcome === null) outcome = await clientSend.write(Buffer.alloc(1024));
  assertStreamError(outcome, 'stream', 'STOP_SENDING: 3', 3);
  await assert.rejects(serverRecv.stop(4), { code: 'GenericFailure', message: 'closed stream' });
});

test('finish twice, and writes after finish, reject "stream closed"', { skip }, async () => {
  const { clientSend } = await biPair();
  assert.equal(await clientSend.finish(), undefined);
  await assert.rejects(clientSend.finish(), { code: 'GenericFailure', message: 'stream closed' });
  await assert.rejects(clientSend.write(Buffer.from('x')), { code: 'GenericFailure', message: 'stream closed' });
});

test('setPriority and reset after finish reject "stream closed"', { skip }, async () => {
  const { clientSend } = await biPair();
  await clientSend.finish();
  await assert.rejects(clientSend.setPriority(1), { code: 'GenericFailure', message: 'stream closed' });
  await assert.rejects(clientSend.reset(1), { code: 'GenericFailure', message: 'stream closed' });
});

test('closed() throws "send stream busy" while a call holds or awaits the stream', { skip }, async () => {
  const { clientSend } = await biPair();
  // Larger than what writes settling together may hold back, so it waits for its own turn.
  const writing = clientSend.write(Buffer.alloc(2 * 1024 * 1024));
  assert.throws(() => clientSend.closed(), { code: 'GenericFailure', message: 'send stream busy' });
  assert.equal(await writing, null);
  assert.ok(clientSend.closed() instanceof native.NapiSendClosed);
  const prioritising = clientSend.setPriority(5);
  assert.throws(() => clientSend.closed(), { message: 'send stream busy' });
  assert.equal(await prioritising, undefined);
});

test('writes queued behind a pending write settle after it, in order, with its outcome', { skip }, async () => {
  // Nothing reads, so a write larger than the send window waits until the peer stops the stream.
  const { clientSend, serverRecv } = await biPair();
  const order = [];
  const track = (name, promise) => promise.then((value) => { order.push(name); return value; });
  const pending = track('pending', clientSend.write(Buffer.alloc(12 * 1024 * 1024)));
  const behind = [1, 2, 3].map((i) => track(i, clientSend.write(Buffer.alloc(1024))));
  assert.throws(() => clientSend.closed(), { message: 'send stream busy' });
  await serverRecv.stop(3);
  for (const outcome of await Promise.all([pending, ...behind])) {
    assertStreamError(outcome, 'stream', 'STOP_SENDING: 3', 3);
  }
  assert.deepEqual(order, ['pending', 1, 2, 3]);
  assert.ok(clientSend.closed() instanceof native.NapiSendClosed);
});

test('closed() succeeds in the continuation of every settled call', { skip }, async () => {
  // The lock must be free when the settled call's continuation runs, on every worker
  // interleaving: many small writes give the race its chances.
  const { clientSend, serverRecv } = await biPair();
  const rounds = 2000;
  for (let i = 0; i < rounds; i++) {
    assert.equal(await clientSend.write(Buffer.from('x')), null);
    assert.ok(clientSend.closed() instanceof native.NapiSendClosed, `round ${i}`);
  }
  await clientSend.finish();
  assert.equal((await readAll(serverRecv)).length, rounds);
});

test('wait() resolves null when this side finishes and the peer never stops', { skip }, async () => {
  const { clientSend, serverRecv } = await biPair();
  const closed = clientSend.closed();
  await clientSend.finish();
  assert.equal((await readAll(serverRecv)).length, 0);
  assert.equal(await closed.wait(), null);
});

test('reads issued together resolve in order, and stop waits behind a pending read', { skip }, async () => {
  const { clientSend, serverRecv } = await biPair();
  const reads = [serverRecv.read(1), serverRecv.read(1), serverRecv.read(1)];
  const order = [];
  const stopping = serverRecv.stop(9).then(() => order.push('stop'));
  reads[2].then(() => order.push('third read'));
  await clientSend.write(Buffer.from('abc'));
  assert.deepEqual((await Promise.all(reads)).map(String), ['a', 'b', 'c']);
  await stopping;
  assert.deepEqual(order, ['third read', 'stop']);
});

test('empty writes reach the session layer; read(0) is refused, so a read loop cannot spin', { skip }, async () => {
  const { clientSend, serverRecv } = await biPair();
  assert.equal(await clientSend.write(Buffer.alloc(0)), null);
  await clientSend.write(Buffer.from('z'));
  // With data waiting, read(0) resolved an empty Buffer on every call: the README's loop never ended.
  assert.throws(() => serverRecv.read(0), { name: 'RangeError', code: 'GenericFailure',
    message: 'maxSize must be an integer from 1 to 4294967295, received 0' });
  assert.equal((await serverRecv.read(10)).toString(), 'z');
});

test('a session failure seen through a stream is a two-property NapiStreamError', { skip }, async () => {
  const own = await sessionPair('/doomed');
  const opened = await own.clientSession.openBi();
  const send = opened.takeSend();
  await send.write(Buffer.from('hi'));
  const accepted = await own.serverSession.acceptBi();
  const recv = accepted.takeRecv();
  await recv.read(2);
  const pending = recv.read(10);
  own.clientSession.close(5, 'gone');
  await own.serverSession.closed();
  const outcome = await pending;
  assert.equal(outcome.source, native.NapiErrorSource.Session);
  assert.deepEqual(Object.keys(outcome), ['source', 'message']);
  // The same session error rejects openBi() with the same text.
  await assert.rejects(own.serverSession.openBi(), (e) => e.message === outcome.message);
  own.server.close();
});

// The shape of a flood: the client opens stream after stream, writing each and finishing it
// without waiting, while the server accepts nothing. The server's stream limit holds the client's
// opens back (it is not returned for streams nobody accepted); once the server accepts and reads,
// every stream opens and arrives whole.
test('a session that accepts nothing holds the peer\'s opens back until it does', { skip }, async () => {
  const own = await sessionPair('/flood');
  const streams = 120;  // more than the 100 unidirectional streams a peer may have open
  const payload = Buffer.alloc(96 * 1024);  // more than a stream's first window
  for (let i = 0; i < payload.length; i++) payload[i] = (i * 13) & 0xff;
  let opened = 0;
  const opening = (async () => {
    const writes = [];
    for (let i = 0; i < streams; i++) {
      const send = await own.clientSession.openUni();
      opened++;
      writes.push(send.write(payload), send.finish());
    }
    return Promise.all(writes);
  })();
  // However long the client keeps trying, no stream beyond the limit opens while none is accepted.
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.ok(opened < streams, `${opened} streams opened`);
  for (let i = 0; i < streams; i++) {
    const recv = await own.serverSession.acceptUni();
    assert.ok((await readAll(recv)).equals(payload));
  }
  assert.equal(opened, streams);
  const outcomes = await opening;
  assert.ok(outcomes.every((o) => o === null || o === undefined));
  own.clientSession.close(0, '');
  own.server.close();
});
