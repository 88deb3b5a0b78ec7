'use strict';
// The W3C layer (WebTransport, WebTransportServer, Web streams) beside the native layer it is
// built on (NapiClient, NapiServer), on loopback, both ends in this process, in three runs:
// - bulk: one stream client -> server in 1 MiB writes (W3C: writer.write after writer.ready;
//   native: 4 writes in flight), bytes the server read per second;
// - request/response: the client sends 1 KiB, the server echoes it, the client reads the whole
//   echo before the next; round trips per second;
// - streaming: 1 KiB messages back to back (W3C: writer.write after writer.ready; native: 64 writes
//   in flight), messages the server received per second.
// Each comparison runs ROUNDS times, native and W3C alternating, and reports the median of each
// side (one run of either varies by 20% or more on a shared machine); the ratio is W3C / native.
// Request/response also reports the CPU time per round trip (all threads) of each side's median run.
//   node bench/js/w3c.js [seconds per run and side]
const c = require('./common');
const pkg = require('../..');

const SECONDS = Number(process.argv[2] || 1);
const ROUNDS = 3;
const MIB = 1024 * 1024;
const SIZE = 1024;
const MAX_MESSAGES = 2_000_000;

// A connected W3C pair: { client, server (its session), close() }.
async function w3cPair() {
  const { cert, key, hash } = c.benchCertificate();
  const server = new pkg.WebTransportServer({ host: '127.0.0.1', port: 0, cert, key });
  await server.ready;
  const accepted = (async () => {
    for await (const request of server) return request.accept();
    return null;
  })();
  const client = new pkg.WebTransport(`https://127.0.0.1:${server.address.port}/bench`, {
    serverCertificateHashes: [{ algorithm: 'sha-256', value: hash }],
  });
  await client.ready;
  const session = await accepted;
  return {
    client,
    session,
    close: async () => {
      client.close();
      await server.close();
    },
  };
}

// A client-opened bidirectional stream, both ends, visible to the server after one byte.
async function w3cBi(pair) {
  const bi = await pair.client.createBidirectionalStream();
  const writer = bi.writable.getWriter();
  await writer.write(new Uint8Array(1));
  const peer = (await pair.session.incomingBidirectionalStreams.getReader().read()).value;
  const peerReader = peer.readable.getReader();
  const first = await peerReader.read();
  return { writer, reader: bi.readable.getReader(), peerReader, peerWriter: peer.writable.getWriter(), extra: first.value.length - 1 };
}

// Writes `payload` until `maxWrites` or `seconds`, as a script writes a WritableStream, then
// closes; resolves the writes and the time until the server read the last byte.
async function w3cWrites(payload, { maxWrites, seconds }) {
  const pair = await w3cPair();
  const { writer, peerReader, extra } = await w3cBi(pair);
  let received = extra;
  const reading = (async () => {
    for (;;) {
      const { value, done } = await peerReader.read();
      if (done) return;
      received += value.length;
    }
  })();
  const start = c.now();
  let sent = 0;
  while (sent < maxWrites && c.now() - start < seconds) {
    if (writer.desiredSize <= 0) await writer.ready;
    writer.write(payload);
    sent++;
  }
  await writer.close();
  await reading;
  const elapsed = c.now() - start;
  await pair.close();
  if (received !== sent * payload.length) throw new Error(`received ${received} of ${sent * payload.length} bytes`);
  return { writes: sent, elapsed };
}

async function nativeWrites(payload, { maxWrites, seconds, depth }) {
  const pair = await c.wtSessionPair();
  const result = await c.wtPipelinedWrites(pair, payload, { maxWrites, seconds, depth });
  pair.clientSession.close(0, '');
  pair.server.close();
  return result;
}

// Reads from a W3C reader until `n` bytes came; what is left over is kept in `state`.
async function readMessage(reader, state, n) {
  while (state.buffered < n) {
    const { value, done } = await reader.read();
    if (done) throw new Error('the stream ended');
    state.buffered += value.length;
  }
  state.buffered -= n;
}

async function w3cRequestResponse() {
  const pair = await w3cPair();
  const { writer, reader, peerReader, peerWriter, extra } = await w3cBi(pair);
  const message = new Uint8Array(SIZE).fill(0x61);
  const serverState = { buffered: extra };
  const echo = (async () => {
    for (;;) {
      try {
        await readMessage(peerReader, serverState, SIZE);
      } catch {
        return;
      }
      await peerWriter.write(message);
    }
  })();
  const clientState = { buffered: 0 };
  let count = 0;
  const cpu = process.cpuUsage();
  const start = c.now();
  while (count < MAX_MESSAGES && c.now() - start < SECONDS) {
    await writer.write(message);
    await readMessage(reader, clientState, SIZE);
    count++;
  }
  const rate = count / (c.now() - start);
  const used = cpuMicros(cpu) / count;
  await writer.close();
  await echo;
  await pair.close();
  return { rate, cpu: used };
}

// CPU time (user + system, every thread of the process) since `since`, in microseconds.
function cpuMicros(since) {
  const { user, system } = process.cpuUsage(since);
  return user + system;
}

async function nativeRequestResponse() {
  const pair = await c.wtSessionPair();
  const message = Buffer.alloc(SIZE, 0x61);
  const { clientSend, clientRecv, serverSend, serverRecv } = await c.wtBiPair(pair, message);
  const read = async (recv, state) => {
    while (state.buffered < SIZE) {
      const chunk = await recv.read(65536);
      if (!Buffer.isBuffer(chunk)) throw new Error('the stream ended');
      state.buffered += chunk.length;
    }
    state.buffered -= SIZE;
  };
  const serverState = { buffered: 0 };
  const echo = (async () => {
    for (;;) {
      try {
        await read(serverRecv, serverState);
      } catch {
        return;
      }
      if ((await serverSend.write(Buffer.from(message))) !== null) return;
    }
  })();
  const clientState = { buffered: 0 };
  await read(clientRecv, clientState); // the echo of the opening message
  let count = 0;
  const cpu = process.cpuUsage();
  const start = c.now();
  while (count < MAX_MESSAGES && c.now() - start < SECONDS) {
    await clientSend.write(message);
    await read(clientRecv, clientState);
    count++;
  }
  const rate = count / (c.now() - start);
  const used = cpuMicros(cpu) / count;
  await clientSend.finish();
  await echo;
  pair.clientSession.close(0, '');
  pair.server.close();
  return { rate, cpu: used };
}

// Runs `native` and `w3c` (each resolving { rate, ... }) ROUNDS times, alternating; resolves the
// run of median rate of each.
async function compare(native, w3c) {
  const runs = { native: [], w3c: [] };
  for (let i = 0; i < ROUNDS; i++) {
    runs.native.push(await native());
    runs.w3c.push(await w3c());
  }
  const median = (list) => [...list].sort((a, b) => a.rate - b.rate)[Math.floor(list.length / 2)];
  return { native: median(runs.native), w3c: median(runs.w3c) };
}

const writesRate = (payload, options, unitBytes) => async (run) => {
  const { writes, elapsed } = await run(payload, options);
  return { rate: (writes * unitBytes) / elapsed };
};

c.main(async () => {
  const bulk = Buffer.alloc(MIB, 0x5a);
  const bulkOptions = { maxWrites: 4096, seconds: SECONDS, depth: 4 };
  const throughput = await compare(
    () => writesRate(bulk, bulkOptions, MIB / 1e6)(nativeWrites),
    () => writesRate(bulk, bulkOptions, MIB / 1e6)(w3cWrites));
  c.report('W3C stream throughput, 1 MiB writes', 'MB/s', throughput.w3c.rate, 'native', throughput.native.rate,
    `median of ${ROUNDS}`);

  const rr = await compare(nativeRequestResponse, w3cRequestResponse);
  c.report('W3C 1 KiB messages, request/response', 'msg/s', rr.w3c.rate, 'native', rr.native.rate,
    `median of ${ROUNDS}; CPU per round trip ${rr.w3c.cpu.toFixed(0)} us, native ${rr.native.cpu.toFixed(0)} us`);

  const message = Buffer.alloc(SIZE, 0x61);
  const streamOptions = { maxWrites: MAX_MESSAGES, seconds: SECONDS, depth: 64 };
  const streaming = await compare(
    () => writesRate(message, streamOptions, 1)(nativeWrites),
    () => writesRate(message, streamOptions, 1)(w3cWrites));
  c.report('W3C 1 KiB messages, streaming', 'msg/s', streaming.w3c.rate, 'native', streaming.native.rate,
    `median of ${ROUNDS}`);
});
