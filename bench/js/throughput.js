'use strict';
// One stream's throughput, client -> server, in 1 MiB writes, beside node:tls (TLS 1.3, same
// certificate) on loopback, both ends in this process. Each side sends for about SECONDS seconds (or
// MAX_MIB MiB) and the rate is the bytes the receiver got over the time from the first write to the
// last byte read.
//   node bench/js/throughput.js [seconds]
const tls = require('node:tls');
const c = require('./common');

const CHUNK = 1024 * 1024;
const SECONDS = Number(process.argv[2] || 3);
const MAX_MIB = 4096;
// Writes kept in flight on our stream (calls on one stream run in order, so this only pipelines).
const DEPTH = 4;

async function ours() {
  const pair = await c.wtSessionPair();
  const payload = Buffer.alloc(CHUNK, 0x5a);
  const { writes, elapsed } = await c.wtPipelinedWrites(pair, payload, { maxWrites: MAX_MIB, seconds: SECONDS, depth: DEPTH });
  pair.clientSession.close(0, '');
  pair.server.close();
  return (writes * CHUNK) / elapsed / 1e6;
}

async function baseline() {
  let received = 0;
  let done;
  const finished = new Promise((resolve) => { done = resolve; });
  const server = tls.createServer(c.tlsServerOptions(), (socket) => {
    socket.on('data', (chunk) => { received += chunk.length; });
    socket.on('end', () => { socket.end(); done(); });
  });
  const port = await c.listen(server);
  const socket = tls.connect(c.tlsClientOptions(port));
  await new Promise((resolve, reject) => { socket.once('secureConnect', resolve); socket.once('error', reject); });
  if (socket.getProtocol() !== 'TLSv1.3') throw new Error(`negotiated ${socket.getProtocol()}`);
  const payload = Buffer.alloc(CHUNK, 0x5a);
  const start = c.now();
  let sent = 0;
  while (sent < MAX_MIB && c.now() - start < SECONDS) {
    sent++;
    if (!socket.write(payload)) await new Promise((resolve) => socket.once('drain', resolve));
  }
  socket.end();
  await finished;
  const elapsed = c.now() - start;
  if (received !== sent * CHUNK) throw new Error(`received ${received} of ${sent * CHUNK} bytes`);
  socket.destroy();
  server.close();
  return received / elapsed / 1e6;
}

c.main(async () => {
  const base = await baseline();
  const mine = await ours();
  c.report('stream throughput, 1 MiB writes', 'MB/s', mine, 'node:tls', base, `${DEPTH} writes in flight`);
});
