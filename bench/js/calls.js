'use strict';
// What one crossing costs: rate and CPU time per operation (all threads of the process, from
// process.cpuUsage()) of three loops on one session, both ends in this process:
// - empty call: `await send.setPriority(0)` in a loop (JavaScript thread -> worker -> back);
// - request/response: 1 KiB written, echoed by the server, read back whole before the next;
// - streaming: 1 KiB writes back to back, 64 in flight.
// No baseline: this is for comparing builds of the module (WEBTRANSPORT_NATIVE) against each other,
// alternating; messages.js has the same two message loops beside ws.
//   node bench/js/calls.js [seconds per loop] [empty|rr|stream ...]
const c = require('./common');

const SIZE = 1024;
const SECONDS = Number(process.argv[2] || 2);
const ONLY = process.argv.slice(3);
const DEPTH = 64;

// Runs `body` (which resolves the operations it made) and prints its rate and CPU per operation.
async function measure(name, body) {
  const cpu = process.cpuUsage();
  const start = c.now();
  const ops = await body();
  const elapsed = c.now() - start;
  const { user, system } = process.cpuUsage(cpu);
  const perOp = (user + system) / ops;
  console.log(`${name}: ${(ops / elapsed).toFixed(0)} /s, ${(1e6 * elapsed / ops).toFixed(1)} us each, ` +
    `CPU ${perOp.toFixed(1)} us/op (user ${(user / ops).toFixed(1)}, sys ${(system / ops).toFixed(1)})`);
  if (process.send) process.send({ name, rate: ops / elapsed, cpuPerOp: perOp });
}

async function emptyCalls(pair) {
  const { clientSend } = await c.wtBiPair(pair, Buffer.alloc(1));
  let count = 0;
  const start = c.now();
  while (c.now() - start < SECONDS) {
    await clientSend.setPriority(0);
    count++;
  }
  return count;
}

async function requestResponse(pair) {
  const message = Buffer.alloc(SIZE, 0x61);
  const { clientSend, clientRecv, serverSend, serverRecv } = await c.wtBiPair(pair, message);
  const echo = c.echoLoop(serverRecv, serverSend, message);
  const state = { buffered: 0 };
  await c.readExactly(clientRecv, state, SIZE);
  let count = 0;
  const start = c.now();
  while (c.now() - start < SECONDS) {
    if ((await clientSend.write(message)) !== null) throw new Error('write failed');
    await c.readExactly(clientRecv, state, SIZE);
    count++;
  }
  await clientSend.finish();
  await echo;
  return count;
}

async function streaming(pair) {
  const { writes } = await c.wtPipelinedWrites(pair, Buffer.alloc(SIZE, 0x62),
    { maxWrites: 5_000_000, seconds: SECONDS, depth: DEPTH });
  return writes;
}

c.main(async () => {
  const pair = await c.wtSessionPair();
  const loops = { empty: ['empty call', emptyCalls], rr: ['1 KiB request/response', requestResponse],
    stream: ['1 KiB streaming', streaming] };
  for (const [key, [name, body]] of Object.entries(loops)) {
    if (ONLY.length === 0 || ONLY.includes(key)) await measure(name, () => body(pair));
  }
  pair.clientSession.close(0, '');
  pair.server.close();
});
