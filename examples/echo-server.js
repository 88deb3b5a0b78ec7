'use strict';
// A WebTransport echo server, written with WebTransportServer and the W3C streams.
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
// Ctrl-C shuts it down gracefully. `serveSession` is also used by examples/demo.js, `answer` by
// examples/browser/server.js.
const fs = require('node:fs');
const net = require('node:net');
// From another project: require('webtransport-native').
const { WebTransport, WebTransportServer } = require('..');
const { certificateHash } = require('./throwaway');

// Reads a ReadableStream of bytes to its end, as one Buffer. Rejects with the stream's error: a
// WebTransportError with source "stream" when the peer reset it. (A NapiRecvStream of the native
// layer, which examples written on it pass, is read to its end too.)
async function readAll(readable) {
  const chunks = [];
  if (!(readable instanceof ReadableStream)) {
    for (let chunk; (chunk = await readable.read(64 * 1024)) !== null;) {
      if (!Buffer.isBuffer(chunk)) throw new Error(`stream ${chunk.source} error: ${chunk.message}`);
      chunks.push(chunk);
    }
    return Buffer.concat(chunks);
  }
  for await (const chunk of readable) chunks.push(chunk);
  return Buffer.concat(chunks);
}

// Writes `data` and closes (finishes) a WritableStream (or a native NapiSendStream).
async function writeAll(writable, data) {
  if (!(writable instanceof WritableStream)) {
    const failure = await writable.write(data);
    if (failure) throw new Error(`stream ${failure.source} error: ${failure.message}`);
    await writable.finish();
    return;
  }
  const writer = writable.getWriter();
  await writer.write(data);
  await writer.close();
}

// Hands every item of a ReadableStream (incoming streams, datagrams) to `handle`, without waiting
// for it; ends when the session does.
async function each(readable, handle) {
  try {
    for await (const item of readable) handle(item);
  } catch {
    // the session failed: its `closed` says how
  }
}

// Serves one session (a WebTransport) until it ends; resolves its close info.
async function serveSession(session, log = console.log) {
  if (!(session instanceof WebTransport)) return serveNativeSession(session, log);
  const failed = (what) => (error) => log(`${what} failed: ${error.message}`);

  // Bidirectional streams: everything read is written back on the same stream.
  const bidi = each(session.incomingBidirectionalStreams, (stream) => {
    readAll(stream.readable)
      .then(async (data) => {
        await writeAll(stream.writable, data);
        log(`echoed ${data.length} bytes on a bidirectional stream`);
      })
      .catch(failed('bidirectional echo'));
  });

  // Unidirectional streams: the bytes go back on a new stream opened by this side.
  const uni = each(session.incomingUnidirectionalStreams, (readable) => {
    readAll(readable)
      .then(async (data) => {
        log(`received ${data.length} bytes on a unidirectional stream; sending them back on one of ours`);
        await writeAll(await session.createUnidirectionalStream(), data);
      })
      .catch(failed('unidirectional echo'));
  });

  // Datagrams: each is sent straight back.
  const writer = session.datagrams.writable.getWriter();
  const datagrams = each(session.datagrams.readable, (data) => {
    writer.write(data).then(() => log(`echoed a ${data.length}-byte datagram`), failed('datagram echo'));
  });

  // closed resolves with the close info either side closed with; it rejects when the session failed.
  const info = await session.closed.catch((error) => ({ closeCode: 0, reason: `failed: ${error.message}` }));
  log(`session closed: code ${info.closeCode}, reason ${JSON.stringify(info.reason)}`);
  await Promise.all([bidi, uni, datagrams]);
  return info;
}

// The same service for a NapiSession, for examples written on the native classes: each call
// resolves its next incoming item until the session ends.
async function serveNativeSession(session, log) {
  const each = async (next, handle) => {
    for (;;) {
      let item;
      try {
        item = await next();
      } catch {
        return; // the session ended
      }
      handle(item);
    }
  };
  const failed = (what) => (error) => log(`${what} failed: ${error.message}`);
  const served = Promise.all([
    each(() => session.acceptBi(), (bi) => {
      const send = bi.takeSend();
      readAll(bi.takeRecv()).then((data) => writeAll(send, data)).catch(failed('bidirectional echo'));
    }),
    each(() => session.acceptUni(), (recv) => {
      readAll(recv).then(async (data) => writeAll(await session.openUni(), data)).catch(failed('unidirectional echo'));
    }),
    each(() => session.recvDatagram(), (data) => {
      try {
        session.sendDatagram(data);
      } catch (error) {
        failed('datagram echo')(error);
      }
    }),
  ]);
  const info = await session.closed();
  log(`session closed: code ${info.closeCode}, reason ${JSON.stringify(info.reason)}`);
  await served;
  return info;
}

// Answers one session request: /echo is served, anything else refused with 404.
async function answer(request, log) {
  const url = new URL(request.url);
  if (url.pathname !== '/echo') {
    log(`refusing ${url.href} with 404`);
    await request.reject(404);
    return;
  }
  const session = await request.accept();
  log(`accepted a session for ${url.href}`);
  await serveSession(session, log);
}

// "127.0.0.1:4433" or "[::]:4433" -> { host, port }.
function parseAddress(address) {
  const match = /^\[?([^\]]+?)\]?:(\d+)$/.exec(address);
  if (!match || net.isIP(match[1]) === 0) throw new Error(`not a numeric address and port: ${address}`);
  return { host: match[1], port: Number(match[2]) };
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
  const server = new WebTransportServer({ ...parseAddress(address), cert, key: fs.readFileSync(keyFile) });
  await server.ready; // rejects on a bad PEM or an address in use
  console.log(`listening on ${address}, certificate SHA-256 ${certificateHash(cert).toString('hex')}`);
  let shutdown = null;
  process.once('SIGINT', () => {
    console.log('shutting down');
    // Stops accepting, gives open sessions a second to end, then closes them.
    server.shutdown({ graceMs: 1000, closeCode: 0, reason: 'server shutting down' });
  });

  let n = 0;
  for await (const request of server) { // ends once the server stops accepting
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
    (code) => { process.exitCode = code; },
    (error) => {
      console.error(`echo-server: ${error.message}`);
      process.exit(1);
    });
}
