'use strict';
// The W3C layer's use of native members that newer builds add, checked today by giving the
// native prototypes stand-ins with the announced names and shapes (NapiSession stats(),
// exportKeyingMaterial(), draining(), closed()'s `how`; NapiSendStream / NapiRecvStream stats()).
// A member the build already has is left alone, and its test is covered by w3c_session.test.js;
// closed() is wrapped either way, to give each `how` in turn.
// This file patches the native prototypes, so it runs in a process of its own (node --test).
const test = require('node:test');
const assert = require('node:assert/strict');
const { skip, ROOT, testCertificate } = require('./support/native');

const pkg = skip ? null : require(ROOT);
const native = skip ? null : require(`${ROOT}/lib/native`);

// Adds `member` to `cls`'s prototype for the length of a test, unless the build has it.
function standIn(t, cls, member, value) {
  const proto = native[cls].prototype;
  if (member in proto) return false;
  Object.defineProperty(proto, member, { value, configurable: true, writable: true });
  t.after(() => delete proto[member]);
  return true;
}

async function pair(t) {
  const { cert, key, hash } = testCertificate();
  const server = new pkg.WebTransportServer({ host: '127.0.0.1', port: 0, cert, key });
  t.after(() => server.shutdown());
  await server.ready;
  const accepted = (async () => { for await (const request of server) return request.accept(); return null; })();
  const client = new pkg.WebTransport(`https://127.0.0.1:${server.address.port}/members`, {
    serverCertificateHashes: [{ algorithm: 'sha-256', value: hash }],
  });
  t.after(() => client.close());
  await client.ready;
  return { client, session: await accepted, server };
}

test('getStats: the native session\'s members, this layer\'s datagram counts added, a send rate from the window', { skip }, async (t) => {
  const fake = {
    smoothedRtt: 2, rttVariation: 1, minRtt: 0.5, bytesSent: 1000, bytesReceived: 900, packetsSent: 10,
    packetsReceived: 9, packetsLost: 1, bytesLost: 100, congestionWindow: 12000, bytesInFlight: 12000,
    datagrams: { droppedIncoming: 2, expiredOutgoing: 3, lostOutgoing: 4 },
  };
  if (!standIn(t, 'NapiSession', 'stats', () => fake)) return t.skip('the build has NapiSession.stats');
  const { client } = await pair(t);
  const stats = await client.getStats();
  assert.deepEqual(stats, {
    bytesSent: 1000, packetsSent: 10, bytesLost: 100, packetsLost: 1, bytesReceived: 900, packetsReceived: 9,
    smoothedRtt: 2, rttVariation: 1, minRtt: 0.5,
    datagrams: { droppedIncoming: 2, expiredIncoming: 0, expiredOutgoing: 3, lostOutgoing: 4 },
    estimatedSendRate: 12000 * 8 * 500, // the window each 2 ms, in bits per second
    atSendCapacity: true,
  });
  client.close();
  assert.deepEqual(await client.getStats(), stats); // the last stats, once closed
  return undefined;
});

test('stream statistics: bytes sent and acknowledged from the native stream, never above what was written', { skip }, async (t) => {
  const sendStandIn = standIn(t, 'NapiSendStream', 'stats', () => Promise.resolve({ bytesWritten: 99, bytesSent: 99, bytesAcknowledged: 2 }));
  const recvStandIn = standIn(t, 'NapiRecvStream', 'stats', () => ({ bytesReceived: 7, bytesRead: 0 }));
  if (!sendStandIn || !recvStandIn) return t.skip('the build has stream stats');
  const { client, session } = await pair(t);
  const stream = await client.createUnidirectionalStream();
  const writer = stream.getWriter();
  await writer.write(new Uint8Array(5));
  await writer.close();
  assert.deepEqual(await stream.getStats(), { bytesWritten: 5, bytesSent: 5, bytesAcknowledged: 2 });
  const incoming = (await session.incomingUnidirectionalStreams.getReader().read()).value;
  const reader = incoming.getReader();
  let read = 0;
  for (let r = await reader.read(); !r.done; r = await reader.read()) read += r.value.length;
  assert.deepEqual(await incoming.getStats(), { bytesReceived: 7, bytesRead: read });
  return undefined;
});

test('exportKeyingMaterial passes label, context and length to the native session and gives a Uint8Array', { skip }, async (t) => {
  const calls = [];
  const exporter = async (label, context, length) => {
    calls.push([label.toString(), context.length, length]);
    return Buffer.alloc(length, 7);
  };
  if (!standIn(t, 'NapiSession', 'exportKeyingMaterial', exporter)) return t.skip('the build exports keying material');
  const { client } = await pair(t);
  const material = await client.exportKeyingMaterial(new TextEncoder().encode('label'), new Uint8Array(3), 16);
  assert.ok(material instanceof Uint8Array);
  assert.deepEqual([...material], Array(16).fill(7));
  assert.deepEqual(calls, [['label', 3, 16]]);
  return undefined;
});

test('draining resolves when the native session says the peer asks to drain', { skip }, async (t) => {
  let drain;
  const asked = new Promise((resolve) => { drain = resolve; });
  if (!standIn(t, 'NapiSession', 'draining', () => asked)) return t.skip('the build has NapiSession.draining');
  const { client } = await pair(t);
  let drained = false;
  client.draining.then(() => { drained = true; });
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(drained, false);
  drain();
  await client.draining;
  return undefined;
});

test('closed() with `how`: "remote" resolves with the close info, "failed" rejects', { skip }, async (t) => {
  const proto = native.NapiSession.prototype;
  const original = proto.closed;
  let how = 'remote';
  proto.closed = async function closed() {
    return { ...(await original.call(this)), how }; // whatever the build said, `how` is this test's
  };
  t.after(() => { proto.closed = original; });
  const first = await pair(t);
  first.session.close({ closeCode: 9, reason: 'bye' });
  assert.deepEqual(await first.client.closed, { closeCode: 9, reason: 'bye' });
  how = 'failed';
  const second = await pair(t);
  second.session.close({ closeCode: 9, reason: 'bye' });
  await assert.rejects(second.client.closed, { name: 'WebTransportError', source: 'session' });
});
