'use strict';
// What the polls cost when traffic is sparse: 1 KiB round trips paced by a timer (one round trip,
// then a wait of GAP ms), and then nothing but a pending read. Prints the CPU time of the process
// (all threads, process.cpuUsage()) as a share of one core, and per round trip. No baseline: for
// settings or builds against each other (WEBTRANSPORT_SPIN_US, WEBTRANSPORT_JS_SPIN_US,
// WEBTRANSPORT_NATIVE), alternating.
//   node bench/js/sparse.js [seconds per gap] [gap ms ...]   (default: 2 s; gaps 1, 2 and 5 ms)
const c = require('./common');

const SIZE = 1024;
const SECONDS = Number(process.argv[2] || 2);
const GAPS = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [1, 2, 5];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// CPU time over `elapsed` seconds as a percentage of one core.
const share = (cpu, elapsed) => (cpu.user + cpu.system) / 1e4 / elapsed;

c.main(async () => {
  const pair = await c.wtSessionPair();
  const message = Buffer.alloc(SIZE, 0x61);
  const { clientSend, clientRecv, serverSend, serverRecv } = await c.wtBiPair(pair, message);
  const echo = c.echoLoop(serverRecv, serverSend, message);
  const state = { buffered: 0 };
  await c.readExactly(clientRecv, state, SIZE);
  for (const gap of GAPS) {
    const cpu = process.cpuUsage();
    const start = c.now();
    let trips = 0;
    while (c.now() - start < SECONDS) {
      if ((await clientSend.write(message)) !== null) throw new Error('write failed');
      await c.readExactly(clientRecv, state, SIZE);
      trips++;
      await sleep(gap);
    }
    const used = process.cpuUsage(cpu);
    const elapsed = c.now() - start;
    console.log(`a round trip every ${gap} ms: ${trips} round trips, CPU ${share(used, elapsed).toFixed(1)}% ` +
      `of a core, ${((used.user + used.system) / trips).toFixed(0)} us per round trip`);
  }
  const cpu = process.cpuUsage();
  const start = c.now();
  const pending = c.readExactly(clientRecv, state, SIZE).catch(() => {});
  await sleep(SECONDS * 1000);
  console.log(`idle, a read pending: CPU ${share(process.cpuUsage(cpu), c.now() - start).toFixed(2)}% of a core`);
  pair.clientSession.close(0, '');
  pair.server.close();
  await Promise.all([pending, echo]);
});
