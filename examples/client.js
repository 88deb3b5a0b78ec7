'use strict';
// A WebTransport client for examples/echo-server.js.
//
//   node examples/client.js ADDRESS SHA256
//   node examples/client.js 127.0.0.1:4433 5f3c...e1      (or a URL: https://127.0.0.1:4433/echo)
//
// SHA256 is the server certificate's SHA-256 in hex (colons allowed), as the server prints it:
// the client accepts exactly that certificate, the way a browser's serverCertificateHashes does.
// It runs, in one session: a bidirectional echo, a unidirectional stream each way, a datagram
// each way, then closes the session with a code and a reason, which the server prints.
// `exercise` is also used by examples/demo.js.
const { NapiClient } = require('..');
const { readAll, writeAll } = require('./echo-server');

const CLOSE_CODE = 4242;
const CLOSE_REASON = 'done, thank you';

// Sends one datagram and waits for its echo. Datagrams may be lost, so it is sent again every
// 200 ms until the echo arrives or `attempts` sends went unanswered.
async function datagramRoundTrip(session, data, attempts = 25) {
  const echo = session.recvDatagram();
  for (let i = 0; i < attempts; i++) {
    session.sendDatagram(data); // the bytes are copied; throws once the session has ended
    let timer;
    const timeout = new Promise((resolve) => { timer = setTimeout(resolve, 200, null); });
    const got = await Promise.race([echo, timeout]);
    clearTimeout(timer);
    if (got !== null) return got;
  }
  throw new Error(`no datagram echo after ${attempts} sends`);
}

function expectEqual(what, got, want) {
  if (!got.equals(want)) throw new Error(`${what}: got ${JSON.stringify(got.toString())}`);
}

// Runs every flow on a connected session against an echo server, then closes the session.
async function exercise(session, log = console.log) {
  // 1. Bidirectional stream: write, finish, read the echo back to its end.
  const hello = Buffer.from('hello over a bidirectional stream');
  const bi = await session.openBi();
  const send = bi.takeSend(); // each half is taken once
  const recv = bi.takeRecv();
  await writeAll(send, hello);
  const echoed = await readAll(recv);
  expectEqual('bidirectional echo', echoed, hello);
  log(`bidirectional stream: sent ${JSON.stringify(hello.toString())}, read back ${JSON.stringify(echoed.toString())}`);

  // 2. Unidirectional streams: one to the server, and the server's answer on one of its own.
  const oneWay = Buffer.from('hello over a unidirectional stream');
  const incoming = session.acceptUni(); // the server's stream, once it opens it
  await writeAll(await session.openUni(), oneWay);
  log(`unidirectional stream: sent ${JSON.stringify(oneWay.toString())}`);
  const back = await readAll(await incoming);
  expectEqual('unidirectional stream from the server', back, oneWay);
  log(`unidirectional stream from the server: read ${JSON.stringify(back.toString())}`);

  // 3. Datagrams: unreliable and unordered, each at most maxDatagramSize() bytes.
  const ping = Buffer.from('ping by datagram');
  log(`datagrams: up to ${session.maxDatagramSize()} bytes each`);
  const pong = await datagramRoundTrip(session, ping);
  expectEqual('datagram echo', pong, ping);
  log(`datagram: sent ${JSON.stringify(ping.toString())}, received ${JSON.stringify(pong.toString())}`);

  // 4. Close with an application error code and a reason; the server's closed() resolves them.
  // close() neither waits nor fails; closed() resolves how the session ended and never rejects.
  session.close(CLOSE_CODE, CLOSE_REASON);
  log(`closed the session with code ${CLOSE_CODE}, reason ${JSON.stringify(CLOSE_REASON)}`);
  await session.closed();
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
  // The last argument sets liveness: the connect gives up after 5 s (and fails at once with
  // "connection error: connection refused" when nothing listens on the port).
  const client = NapiClient.withCertificateHashes([parseHash(hash)], { handshakeTimeoutMs: 5000 });
  // connect rejects (code "GenericFailure") on a bad URL, a failed handshake or a refused request.
  const session = await client.connect(url);
  console.log(`connected to ${url}`);
  // A server shutting down gracefully asks its sessions to end soon.
  session.draining().then((asked) => {
    if (asked) console.log('the server asks to end the session soon');
  });
  await exercise(session);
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
