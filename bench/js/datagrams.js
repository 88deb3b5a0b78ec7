'use strict';
// Datagrams per second, 1200-byte payloads, client -> server, beside raw node:dgram (udp4) on
// loopback, both ends in this process. The sender keeps at most WINDOW datagrams in flight (sent,
// neither received nor given up for lost), sending up to BATCH at a time before it yields to the
// event loop (so the receiver in the same thread runs), for about SECONDS seconds; the rate is
// datagrams the receiver got per second over the sending window. Neither API pushes back on a
// sender, so without the window a sender whose calls are cheaper only floods the queues and takes
// the CPU the stack needs to deliver. A full window that saw no arrival for LOSS_MS is given up for
// lost. The sent count and the share received are printed too.
//   node bench/js/datagrams.js [seconds]
const dgram = require('node:dgram');
const c = require('./common');

const SIZE = 1200;
const SECONDS = Number(process.argv[2] || 3);
const BATCH = 32;
const WINDOW = 512;
const LOSS_MS = 20;
const MAX_DATAGRAMS = 5_000_000;
// After sending stops, how long the receiver may still take to drain what is in flight.
const DRAIN_MS = 200;

// Sends for about SECONDS seconds, keeping the window; `received()` counts arrivals so far.
async function sendPaced(sendOne, received) {
  let sent = 0;
  let lost = 0;
  let seen = received();
  const start = c.now();
  let progress = start;
  while (sent < MAX_DATAGRAMS && c.now() - start < SECONDS) {
    for (let i = 0; i < BATCH && sent - received() - lost < WINDOW; i++, sent++) sendOne();
    await new Promise(setImmediate);
    const now = received();
    if (now !== seen) progress = c.now();
    else if (sent - now - lost >= WINDOW && c.now() - progress > LOSS_MS / 1000) lost = sent - now;
    seen = now;
  }
  return { sent, start };
}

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
  const { sent, start } = await sendPaced(() => pair.clientSession.sendDatagram(payload), () => received);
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
  const { sent, start } = await sendPaced(() => sender.send(payload), () => received);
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
