'use strict';
// 1 KiB messages on one stream beside the npm `ws` package over https (wss, TLS 1.3, same
// certificate) on loopback, both ends in this process, in two modes:
// - request/response: the client sends 1 KiB, the server echoes it, the client waits for the whole
//   echo before sending the next (one message in flight; rate = round trips per second);
// - streaming: the client sends 1 KiB messages back to back (ours: up to DEPTH writes in flight;
//   ws: paused while more than 1 MiB is buffered) and the rate is messages the server received per
//   second. Our stream is a byte stream: a message is 1024 bytes of it.
//   node bench/js/messages.js [seconds per mode and side]
const https = require('node:https');
const { WebSocket, WebSocketServer } = require('ws');
const c = require('./common');

const SIZE = 1024;
const SECONDS = Number(process.argv[2] || 2);
const MAX_MESSAGES = 2_000_000;
const DEPTH = 64;

// Reads exactly `n` bytes (a whole message) from a recv stream, keeping what follows in `state`.
async function readMessage(recv, state, n) {
  while (state.buffered < n) {
    const chunk = await recv.read(65536);
    if (!Buffer.isBuffer(chunk)) throw new Error(`read: ${chunk === null ? 'end' : chunk.message}`);
    state.chunks.push(chunk);
    state.buffered += chunk.length;
  }
  const all = state.chunks.length === 1 ? state.chunks[0] : Buffer.concat(state.chunks);
  state.chunks = all.length > n ? [all.subarray(n)] : [];
  state.buffered -= n;
  return all.subarray(0, n);
}

async function oursRequestResponse(pair) {
  const message = Buffer.alloc(SIZE, 0x61);
  const { clientSend, clientRecv, serverSend, serverRecv } = await c.wtBiPair(pair, message);
  const serverState = { chunks: [], buffered: 0 };
  const echo = (async () => {
    for (;;) {
      const got = await readMessage(serverRecv, serverState, SIZE).catch(() => null);
      if (got === null) return;
      const result = await serverSend.write(Buffer.from(got));
      if (result !== null) return;
    }
  })();
  const clientState = { chunks: [], buffered: 0 };
  await readMessage(clientRecv, clientState, SIZE); // the echo of the opening message
  let count = 0;
  const start = c.now();
  while (count < MAX_MESSAGES && c.now() - start < SECONDS) {
    const result = await clientSend.write(message);
    if (result !== null) throw new Error(`write: ${result.message}`);
    await readMessage(clientRecv, clientState, SIZE);
    count++;
  }
  const rate = count / (c.now() - start);
  await clientSend.finish();
  await echo;
  return rate;
}

async function oursStreaming(pair) {
  const message = Buffer.alloc(SIZE, 0x62);
  const { writes, elapsed } = await c.wtPipelinedWrites(pair, message, { maxWrites: MAX_MESSAGES, seconds: SECONDS, depth: DEPTH });
  return writes / elapsed;
}

async function wsPair() {
  const server = https.createServer(c.tlsServerOptions());
  const wss = new WebSocketServer({ server, perMessageDeflate: false });
  const port = await c.listen(server);
  const accepted = new Promise((resolve) => wss.once('connection', resolve));
  const { ca, servername, minVersion, maxVersion } = c.tlsClientOptions(port);
  const client = new WebSocket(`wss://127.0.0.1:${port}/bench`,
    { ca, servername, minVersion, maxVersion, perMessageDeflate: false });
  await new Promise((resolve, reject) => { client.once('open', resolve); client.once('error', reject); });
  const serverSide = await accepted;
  const close = () => { client.terminate(); wss.close(); server.close(); };
  return { client, serverSide, close };
}

async function wsRequestResponse() {
  const { client, serverSide, close } = await wsPair();
  serverSide.on('message', (data) => serverSide.send(data));
  const message = Buffer.alloc(SIZE, 0x61);
  let count = 0;
  const start = c.now();
  await new Promise((resolve) => {
    client.on('message', () => {
      count++;
      if (count < MAX_MESSAGES && c.now() - start < SECONDS) client.send(message);
      else resolve();
    });
    client.send(message);
  });
  const rate = count / (c.now() - start);
  close();
  return rate;
}

async function wsStreaming() {
  const { client, serverSide, close } = await wsPair();
  const message = Buffer.alloc(SIZE, 0x62);
  let received = 0;
  let sent = 0;
  let done;
  const all = new Promise((resolve) => { done = resolve; });
  let target = Infinity;
  serverSide.on('message', () => { if (++received === target) done(); });
  const start = c.now();
  while (sent < MAX_MESSAGES && c.now() - start < SECONDS) {
    client.send(message);
    sent++;
    if (client.bufferedAmount > 1024 * 1024) {
      // ws exposes no drain event: wait for the socket underneath to drain.
      await new Promise((resolve) => client._socket.once('drain', resolve));
    } else if (sent % 256 === 0) {
      await new Promise(setImmediate);
    }
  }
  target = sent;
  if (received < target) await all;
  const rate = sent / (c.now() - start);
  close();
  return rate;
}

c.main(async () => {
  const wsRr = await wsRequestResponse();
  const wsSt = await wsStreaming();
  const pair = await c.wtSessionPair();
  const rr = await oursRequestResponse(pair);
  const st = await oursStreaming(pair);
  pair.clientSession.close(0, '');
  pair.server.close();
  c.report('1 KiB messages, request/response', 'msg/s', rr, 'ws (wss)', wsRr, 'one in flight');
  c.report('1 KiB messages, streaming', 'msg/s', st, 'ws (wss)', wsSt, `ours ${DEPTH} writes in flight`);
});
