'use strict';
// Statistics: NapiSession.stats() and the streams' stats() move as bytes and datagrams flow, and a
// burst of datagrams larger than the buffers has every drop counted.
const test = require('node:test');
const assert = require('node:assert/strict');
const { skip, sessionPair } = require('./support/native');

const SESSION_FIELDS = ['smoothedRtt', 'rttVariation', 'minRtt', 'bytesSent', 'bytesReceived', 'packetsSent',
  'packetsReceived', 'packetsLost', 'bytesLost', 'congestionWindow', 'bytesInFlight', 'datagrams'];

test('session and stream statistics follow the bytes', { skip }, async (t) => {
  const { clientSession, serverSession, server } = await sessionPair();
  t.after(() => {
    clientSession.close(0, '');
    server.close();
  });
  const before = clientSession.stats();
  assert.deepEqual(Object.keys(before), SESSION_FIELDS);
  assert.deepEqual(Object.keys(before.datagrams), ['droppedIncoming', 'expiredOutgoing', 'lostOutgoing']);
  for (const field of SESSION_FIELDS.slice(0, -1)) assert.equal(typeof before[field], 'number', field);
  // The handshake gave RTT samples, in milliseconds.
  assert.ok(before.smoothedRtt > 0 && before.smoothedRtt < 1000, `smoothedRtt ${before.smoothedRtt}`);
  assert.ok(before.minRtt > 0 && before.minRtt <= before.smoothedRtt + 4 * before.rttVariation);
  assert.ok(before.congestionWindow > 0);
  const serverBefore = serverSession.stats();

  const bi = await clientSession.openBi();
  const send = bi.takeSend();
  const clientRecv = bi.takeRecv();
  assert.deepEqual(send.stats(), { bytesWritten: 0, bytesSent: 0, bytesAcknowledged: 0 });
  const stopWait = send.closed();
  const total = 300000;
  const writing = send.write(Buffer.alloc(total, 7));
  // Synchronous and never busy, also while a write is pending.
  assert.ok(send.stats().bytesWritten <= total);
  assert.equal(await writing, null);
  await send.finish();

  const accepted = await serverSession.acceptBi();
  const recv = accepted.takeRecv();
  let read = 0;
  for (let chunk; Buffer.isBuffer(chunk = await recv.read(65536));) read += chunk.length;
  assert.equal(read, total);
  // The stream header (the session's own bytes) is not counted.
  assert.deepEqual(recv.stats(), { bytesReceived: total, bytesRead: total });
  // wait() resolves null once the finished stream is acknowledged to its end.
  assert.equal(await stopWait.wait(), null);
  assert.deepEqual(send.stats(), { bytesWritten: total, bytesSent: total, bytesAcknowledged: total });
  assert.deepEqual(clientRecv.stats(), { bytesReceived: 0, bytesRead: 0 });

  const after = clientSession.stats();
  assert.ok(after.bytesSent >= before.bytesSent + total, `bytesSent ${before.bytesSent} -> ${after.bytesSent}`);
  assert.ok(after.packetsSent > before.packetsSent + total / 1500);
  assert.ok(after.packetsLost <= after.packetsSent);
  const serverAfter = serverSession.stats();
  assert.ok(serverAfter.bytesReceived >= serverBefore.bytesReceived + total);
  assert.ok(serverAfter.packetsReceived > serverBefore.packetsReceived + total / 1500);
});

// The burst: 2000 datagrams of 1000 bytes sent at once while the server reads none. The
// server's connection holds 1250000 bytes of them (1248 datagrams, the oldest go), the client's
// send buffer 1048576 bytes: whatever does not arrive is counted by one side or the other.
test('a datagram burst counts every datagram that does not arrive', { skip, timeout: 60000 }, async (t) => {
  const { clientSession, serverSession, server } = await sessionPair();
  t.after(() => {
    clientSession.close(0, '');
    server.close();
  });
  const sent = 2000;
  const payload = Buffer.alloc(1000, 1);
  for (let i = 0; i < sent; ++i) clientSession.sendDatagram(payload);
  // Stream data leaves after every datagram queued before it: once it is read at the server,
  // every datagram has arrived, been dropped, or been declared lost.
  const uni = await clientSession.openUni();
  await uni.write(Buffer.from('after'));
  await uni.finish();
  const marker = await serverSession.acceptUni();
  assert.equal((await marker.read(16)).toString(), 'after');

  const out = clientSession.stats().datagrams;
  const dropped = serverSession.stats().datagrams.droppedIncoming;
  const uncounted = out.expiredOutgoing + out.lostOutgoing + dropped;
  // Nobody read: the server's queue holds at most 1248 of them.
  assert.ok(uncounted >= sent - 1248, `only ${uncounted} of ${sent} counted as not arriving`);
  assert.ok(uncounted <= sent);
  // Every datagram not counted is there to be read (a spurious loss would leave one more). Were a
  // drop not counted, the last of these reads would wait for ever (the test's timeout).
  for (let i = 0; i < sent - uncounted; ++i) assert.equal((await serverSession.recvDatagram()).length, 1000);
});

test('statistics of an ended session stay readable', { skip }, async () => {
  const { clientSession, serverSession, server } = await sessionPair();
  clientSession.close(0, '');
  await serverSession.closed();
  server.close();
  const last = serverSession.stats();
  assert.ok(last.packetsReceived > 0);
  assert.deepEqual(Object.keys(last), SESSION_FIELDS);
});
