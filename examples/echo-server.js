'use strict';
// A WebTransport echo server.
//
//   node examples/echo-server.js ADDRESS CERT.pem KEY.pem
//   node examples/echo-server.js 127.0.0.1:4433 cert.pem key.pem
//
// It accepts sessions on the path /echo (others are refused with 404) and, in each session:
// - echoes every bidirectional stream back on the same stream;
// - answers every unidirectional stream with a unidirectional stream of its own carrying the
//   same bytes;
// - sends every datagram straight back;
// - prints the close code and reason when the session ends.
// Stop it with Ctrl-C: a graceful shutdown, in which every session is asked to end (its client's
// draining() resolves true) and those still open 5 s later are closed. `serveSession` is also used by examples/demo.js, `answer` by
// examples/browser/server.js.
const fs = require('node:fs');
// From another project: require('webtransport-native').
const { NapiServer } = require('..');
const { certificateHash } = require('./throwaway');

// Reads a receive stream to its end. Resolves the bytes; throws when the peer reset the stream or
// the session failed, which `read` reports as a NapiStreamError value rather than a rejection.
async function readAll(recv) {
  const chunks = [];
  for (;;) {
    const chunk = await recv.read(64 * 1024);
    if (chunk === null) return Buffer.concat(chunks); // the peer finished the stream
    if (!Buffer.isBuffer(chunk)) throw new Error(`stream ${chunk.source} error: ${chunk.message}`);
    chunks.push(chunk);
  }
}

// Writes all of `data` and finishes the stream. `write` resolves null, or a NapiStreamError when
// the peer stopped the stream or the session failed.
async function writeAll(send, data) {
  const failure = await send.write(data);
  if (failure) throw new Error(`stream ${failure.source} error: ${failure.message}`);
  await send.finish();
}

// Runs `accept` (a method returning a Promise) until it rejects, which it does once the session
// has ended, handing each result to `handle` without waiting for it.
async function eachIncoming(accept, handle) {
  for (;;) {
    let item;
    try {
      item = await accept();
    } catch {
      return; // the session ended
    }
    handle(item);
  }
}

// Serves one session until it ends; resolves its NapiCloseInfo ({ closeCode, reason }).
async function serveSession(session, log = console.log) {
  const failed = (what) => (error) => log(`${what} failed: ${error.message}`);

  // Bidirectional streams: everything read is written back on the same stream.
  const bidi = eachIncoming(() => session.acceptBi(), (bi) => {
    const send = bi.takeSend();
    const recv = bi.takeRecv();
    readAll(recv)
      .then(async (data) => {
        await writeAll(send, data);
        log(`echoed ${data.length} bytes on a bidirectional stream`);
      })
      .catch(failed('bidirectional echo'));
  });

  // Unidirectional streams: the bytes go back on a new stream opened by this side.
  const uni = eachIncoming(() => session.acceptUni(), (recv) => {
    readAll(recv)
      .then(async (data) => {
        log(`received ${data.length} bytes on a unidirectional stream; sending them back on one of ours`);
        await writeAll(await session.openUni(), data);
      })
      .catch(failed('unidirectional echo'));
  });

  // Datagrams: each is sent straight back. sendDatagram copies the bytes and throws once the
  // session has ended.
  const datagrams = eachIncoming(() => session.recvDatagram(), (data) => {
    try {
      session.sendDatagram(data);
      log(`echoed a ${data.length}-byte datagram`);
    } catch (error) {
      failed('datagram echo')(error);
    }
  });

  // closed() never rejects: it resolves how the session ended.
  const info = await session.closed();
  log(`session closed: code ${info.closeCode}, reason ${JSON.stringify(info.reason)}`);
  await Promise.all([bidi, uni, datagrams]);
  return info;
}

// Answers one session request: /echo is served, anything else refused with 404.
async function answer(request, log) {
  const url = new URL(await request.url);
  if (url.pathname !== '/echo') {
    log(`refusing ${url.href} with 404`);
    await request.reject(404);
    return;
  }
  const session = await request.ok();
  log(`accepted a session for ${url.href}`);
  await serveSession(session, log);
}

async function main(args) {
  if (args.length !== 3) {
    console.error('usage: node examples/echo-server.js ADDRESS CERT.pem KEY.pem');
    console.error('  ADDRESS   numeric address and port, for example 127.0.0.1:4433 or [::]:4433');
    console.error('  CERT.pem  certificate chain (PEM); KEY.pem: its private key (PEM)');
    console.error('see examples/README.md for making a certificate with openssl');
    return 2;
  }
  const [address, certFile, keyFile] = args;
  const cert = fs.readFileSync(certFile);
  const key = fs.readFileSync(keyFile);
  // bind throws (code "GenericFailure") on a bad PEM, a bad address or a socket error. The last
  // argument sets liveness: a PING after 10 s of quiet keeps idle sessions open and finds a client
  // that vanished; a connection gets 10 s to present its request.
  const server = NapiServer.bind(address, cert, key, { keepAliveMs: 10_000, handshakeTimeoutMs: 10_000 });
  console.log(`listening on ${address}, certificate SHA-256 ${certificateHash(cert).toString('hex')}`);
  let shutdown = null;
  process.once('SIGINT', () => {
    console.log('shutting down: every session is asked to end, and closed in 5 s if still open');
    // A pending accept() resolves null at once; the Promise resolves once every session has
    // ended and the port is free again.
    shutdown = server.shutdown({ graceMs: 5000, code: 0, reason: 'server shutting down' });
  });

  let n = 0;
  for (;;) {
    const request = await server.accept();
    if (request === null) break; // closed
    const id = ++n;
    const log = (text) => console.log(`[session ${id}] ${text}`);
    answer(request, log).catch((error) => log(`failed: ${error.message}`));
  }
  if (shutdown) {
    await shutdown;
    console.log('shut down; the port is released');
  }
  return 0;
}

module.exports = { answer, serveSession, readAll, writeAll, certificateHash };

if (require.main === module) {
  main(process.argv.slice(2)).then(
    (code) => process.exit(code),
    (error) => {
      console.error(`echo-server: ${error.message}`);
      process.exit(1);
    });
}
