'use strict';
// Datagrams per second, 1200-byte payloads, client -> server, beside raw node:dgram (udp4) on
// loopback, both ends in this process. The sender sends BATCH datagrams, then yields to the event
// loop (so the receiver in the same thread runs), for about SECONDS seconds; the rate is datagrams
// the receiver got per second over the sending window. Datagrams may be dropped: the sent count and
// the share received are printed too.
//   node bench/js/datagrams.js [seconds]
const dgram = require('node:dgram');
const c = require('./common');

const SIZE = 1200;
const SECONDS = Number(process.argv[2] || 3);
const BATCH = 32;
const MAX_DATAGRAMS = 5_000_000;
// After sending stops, how long the receiver may still take to drain what is in flight.
const DRAIN_MS = 200;

function detail(sent, received) {
  return `sent ${sent}, received ${(100 * received / sent).toFixed(1)}%`;
}

async function ours() {
  const pair = await c.wtSessionPair();
  const max = pair.clientSession.maxDatagramSize();
  if (max < SIZE) throw new Error(`maxDatagramSize ${max} < ${SIZE}`);
  const payload = Buffer.alloc(SIZE, 0x64);
  let received = 0;
  let last = 0;
  let stop = false;
  const receiving = (async () => {
    while (!stop) {
      const datagram = await pair.serverSession.recvDatagram();
      if (datagram.length !== SIZE) throw new Error(`datagram of ${datagram.length} bytes`);
      received++;
      last = c.now();
    }
  })();
  receiving.catch(() => {});
  let sent = 0;
  const start = c.now();
  while (sent < MAX_DATAGRAMS && c.now() - start < SECONDS) {
    for (let i = 0; i < BATCH; i++) pair.clientSession.sendDatagram(payload);
    sent += BATCH;
    await new Promise(setImmediate);
  }
  await new Promise((resolve) => setTimeout(resolve, DRAIN_MS));
  stop = true;
  const elapsed = Math.max(last, start + 1e-6) - start;
  pair.clientSession.close(0, '');
  pair.server.close();
  return { rate: received / elapsed, sent, received };
}

async function baseline() {
  const receiver = dgram.createSocket('udp4');
  await new Promise((resolve) => receiver.bind(0, '127.0.0.1', resolve));
  const sender = dgram.createSocket('udp4');
  await new Promise((resolve) => sender.bind(0, '127.0.0.1', resolve));
  sender.connect(receiver.address().port, '127.0.0.1');
  await new Promise((resolve) => sender.once('connect', resolve));
  let received = 0;
  let last = 0;
  receiver.on('message', (msg) => {
    if (msg.length !== SIZE) throw new Error(`datagram of ${msg.length} bytes`);
    received++;
    last = c.now();
  });
  const payload = Buffer.alloc(SIZE, 0x64);
  let sent = 0;
  const start = c.now();
  while (sent < MAX_DATAGRAMS && c.now() - start < SECONDS) {
    for (let i = 0; i < BATCH; i++) sender.send(payload);
    sent += BATCH;
    await new Promise(setImmediate);
  }
  await new Promise((resolve) => setTimeout(resolve, DRAIN_MS));
  const elapsed = Math.max(last, start + 1e-6) - start;
  sender.close();
  receiver.close();
  return { rate: received / elapsed, sent, received };
}

c.main(async () => {
  const base = await baseline();
  const mine = await ours();
  c.report('datagrams, 1200 bytes', 'dgram/s', mine.rate, 'node:dgram', base.rate,
    `ours ${detail(mine.sent, mine.received)}; dgram ${detail(base.sent, base.received)}`);
});
