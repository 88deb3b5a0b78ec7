'use strict';
// A server that decides who may call it and in which protocol: it checks the Origin of each
// request and picks one of the application protocols the client offers. Written with
// WebTransportServer and the W3C API.
//
//   node examples/chat-server.js ADDRESS CERT.pem KEY.pem ORIGIN...
//   node examples/chat-server.js 127.0.0.1:0 cert.pem key.pem https://chat.example http://localhost:8080
//
// - A request whose Origin is not one of the ORIGINs is refused with 403. Browsers always send an
//   Origin, and a WebTransport server must check it (draft-ietf-webtrans-http3); a client that is
//   not a browser may send none, and is let in.
// - The server speaks "chat-v2" and "chat-v1". It takes the first of the client's offered
//   protocols it speaks (the client lists them in its order of preference); a client that offers
//   protocols but none of these is refused with 406, one that offers none gets "chat-v1".
// - Each accepted session is greeted on a unidirectional stream ("welcome, you speak chat-v2"),
//   then served by the echo server's serveSession.
// Port 0 picks a free port; the server prints the one it got. Stop it with Ctrl-C.
const fs = require('node:fs');
const net = require('node:net');
// From another project: require('webtransport-native').
const { WebTransportServer } = require('..');
const { serveSession, writeAll, certificateHash } = require('./echo-server');

// What this server speaks, in its own order of preference.
const SPOKEN = ['chat-v2', 'chat-v1'];

// The decision for one request (a WebTransportSessionRequest), from its origin and offered
// protocols alone: { accept: { protocol } } or { refuse: { status, headers } }.
function decide(request, allowedOrigins) {
  const { origin, protocols } = request;
  if (origin !== null && !allowedOrigins.includes(origin)) {
    return { refuse: { status: 403, headers: { 'content-type': 'text/plain' } } };
  }
  if (protocols.length === 0) return { accept: { protocol: undefined, fallback: 'chat-v1' } };
  const protocol = protocols.find((p) => SPOKEN.includes(p));
  if (protocol === undefined) return { refuse: { status: 406, headers: { 'x-spoken': SPOKEN.join(', ') } } };
  return { accept: { protocol } };
}

// Who is calling, from the request's URL and headers: "https://chat.example for
// 127.0.0.1:4433/room (user-agent: ...)".
function describe(request) {
  const url = new URL(request.url);
  const agent = request.headers.get('user-agent');
  return `${request.origin ?? 'no origin'} for ${url.host}${url.pathname}${url.search}` +
    (agent === null ? '' : ` (user-agent: ${agent})`);
}

// Answers one request; resolves the session (a WebTransport, after greeting it), or null when
// refused.
async function answer(request, allowedOrigins, log = console.log) {
  const who = describe(request);
  const decision = decide(request, allowedOrigins);
  if (decision.refuse) {
    log(`refusing ${who} with ${decision.refuse.status}`);
    // Resolves once the client has the answer.
    await request.reject(decision.refuse.status, decision.refuse.headers);
    return null;
  }
  const { protocol, fallback } = decision.accept;
  // The protocol comes from the client's own list, so accept() cannot refuse it; the response
  // carries it as "wt-protocol", and the client reads it as transport.protocol.
  const session = await request.accept({ protocol, headers: { server: 'chat-server example' } });
  const speaks = protocol ?? fallback;
  log(`accepted ${who}, offering [${request.protocols.join(', ')}], speaking ${speaks}`);
  await writeAll(await session.createUnidirectionalStream(), Buffer.from(`welcome, you speak ${speaks}`));
  return session;
}

// "127.0.0.1:4433" or "[::]:0" -> { host, port }.
function parseAddress(address) {
  const match = /^\[?([^\]]+?)\]?:(\d+)$/.exec(address);
  if (!match || net.isIP(match[1]) === 0) throw new Error(`not a numeric address and port: ${address}`);
  return { host: match[1], port: Number(match[2]) };
}

async function main(args) {
  if (args.length < 4) {
    console.error('usage: node examples/chat-server.js ADDRESS CERT.pem KEY.pem ORIGIN...');
    console.error('  ADDRESS   numeric address and port, for example 127.0.0.1:4433, or port 0 for any');
    console.error('  ORIGIN    an origin allowed to call, for example https://chat.example');
    return 2;
  }
  const [address, certFile, keyFile, ...origins] = args;
  const cert = fs.readFileSync(certFile);
  const server = new WebTransportServer({ ...parseAddress(address), cert, key: fs.readFileSync(keyFile) });
  await server.ready; // rejects on a bad PEM or an address in use
  const { address: host, port } = server.address; // the real port, also after asking for 0
  console.log(`listening on ${host} port ${port}, certificate SHA-256 ${certificateHash(cert).toString('hex')}`);
  process.once('SIGINT', () => server.close());

  let n = 0;
  for await (const request of server) { // ends once the server stops accepting
    const id = ++n;
    const log = (text) => console.log(`[session ${id}] ${text}`);
    answer(request, origins, log)
      .then((session) => session && serveSession(session, log))
      .then((info) => info && log(`ended: code ${info.closeCode}, reason ${JSON.stringify(info.reason)}`))
      .catch((error) => log(`failed: ${error.message}`));
  }
  return 0;
}

module.exports = { decide, answer };

if (require.main === module) {
  main(process.argv.slice(2)).then(
    (code) => { process.exitCode = code; },
    (error) => {
      console.error(`chat-server: ${error.message}`);
      process.exit(1);
    });
}
