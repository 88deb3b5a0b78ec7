'use strict';
// A WebTransport client for examples/echo-server.js, written with the W3C API (WebTransport).
//
//   node examples/client.js ADDRESS SHA256
//   node examples/client.js 127.0.0.1:4433 5f3c...e1      (or a URL: https://127.0.0.1:4433/echo)
//
// SHA256 is the server certificate's SHA-256 in hex (colons allowed), as the server prints it:
// the client accepts exactly that certificate, as a browser's serverCertificateHashes does.
// It runs, in one session: a bidirectional echo, a unidirectional stream each way, a datagram
// each way, then closes the session with a code and a reason, which the server prints.
// `exercise` is also used by examples/demo.js.
// From another project: require('webtransport-native').
const { WebTransport } = require('..');
const { readAll, writeAll } = require('./echo-server');

const CLOSE_CODE = 4242;
const CLOSE_REASON = 'done, thank you';

// Sends one datagram and waits for its echo. Datagrams may be lost, so it is sent again every
// 200 ms until the echo arrives or `attempts` sends went unanswered.
async function datagramRoundTrip(transport, data, attempts = 25) {
  const reader = transport.datagrams.readable.getReader();
  const echo = reader.read();
  const writer = transport.datagrams.writable.getWriter();
  try {
    for (let i = 0; i < attempts; i++) {
      await writer.write(data);
      let timer;
      const timeout = new Promise((resolve) => { timer = setTimeout(resolve, 200, null); });
      const got = await Promise.race([echo, timeout]);
      clearTimeout(timer);
      if (got !== null) return Buffer.from(got.value);
    }
  } finally {
    writer.releaseLock();
  }
  throw new Error(`no datagram echo after ${attempts} sends`);
}

function expectEqual(what, got, want) {
  if (!got.equals(want)) throw new Error(`${what}: got ${JSON.stringify(got.toString())}`);
}

// Runs every flow on a ready session against an echo server, then closes the session.
async function exercise(transport, log = console.log) {
  // 1. Bidirectional stream: write, close, read the echo back to its end.
  const hello = Buffer.from('hello over a bidirectional stream');
  const bi = await transport.createBidirectionalStream();
  await writeAll(bi.writable, hello);
  const echoed = await readAll(bi.readable);
  expectEqual('bidirectional echo', echoed, hello);
  log(`bidirectional stream: sent ${JSON.stringify(hello.toString())}, read back ${JSON.stringify(echoed.toString())}`);

  // 2. Unidirectional streams: one to the server, and the server's answer on one of its own.
  const incoming = transport.incomingUnidirectionalStreams.getReader();
  await writeAll(await transport.createUnidirectionalStream(), Buffer.from('hello over a unidirectional stream'));
  log('unidirectional stream: sent "hello over a unidirectional stream"');
  const back = await readAll((await incoming.read()).value);
  expectEqual('unidirectional stream from the server', back, Buffer.from('hello over a unidirectional stream'));
  log(`unidirectional stream from the server: read ${JSON.stringify(back.toString())}`);

  // 3. Datagrams: unreliable and unordered, each at most maxDatagramSize bytes.
  const ping = Buffer.from('ping by datagram');
  log(`datagrams: up to ${transport.datagrams.maxDatagramSize} bytes each`);
  const pong = await datagramRoundTrip(transport, ping);
  expectEqual('datagram echo', pong, ping);
  log(`datagram: sent ${JSON.stringify(ping.toString())}, received ${JSON.stringify(pong.toString())}`);

  // 4. Close with an application error code and a reason: closed resolves with them, here and
  // on the server.
  transport.close({ closeCode: CLOSE_CODE, reason: CLOSE_REASON });
  const info = await transport.closed;
  log(`closed the session with code ${info.closeCode}, reason ${JSON.stringify(info.reason)}`);
}

// "5f:3c:..." or "5F3C..." -> a 32-byte Buffer.
function parseHash(text) {
  const hex = text.replace(/:/g, '');
  if (!/^[0-9a-fA-F]{64}$/.test(hex)) throw new Error(`not a SHA-256 in hex: ${text}`);
  return Buffer.from(hex, 'hex');
}

async function main(args) {
  if (args.length !== 2) {
    console.error('usage: node examples/client.js ADDRESS SHA256');
    console.error('  ADDRESS  host:port of examples/echo-server.js (the path /echo is used), or a URL');
    console.error('  SHA256   the server certificate\'s SHA-256 in hex, as the server prints it');
    return 2;
  }
  const [address, hash] = args;
  const url = /^https:\/\//.test(address) ? address : `https://${address}/echo`;
  const transport = new WebTransport(url, { serverCertificateHashes: [{ algorithm: 'sha-256', value: parseHash(hash) }] });
  // ready rejects with a WebTransportError (source "session") on a failed handshake or a refusal.
  await transport.ready;
  console.log(`connected to ${url}`);
  await exercise(transport);
  return 0;
}

module.exports = { exercise, CLOSE_CODE, CLOSE_REASON };

if (require.main === module) {
  // A run that hangs is a failure too.
  setTimeout(() => {
    console.error('client: timed out');
    process.exit(1);
  }, 30000).unref();
  main(process.argv.slice(2)).then(
    (code) => process.exit(code),
    (error) => {
      console.error(`client: ${error.message}`);
      process.exit(1);
    });
}
