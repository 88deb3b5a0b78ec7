'use strict';
// The tour behind `npm run demo`: a WebTransport server and client in one process, on loopback.
//
//   node examples/demo.js          (after `npm run build`; `npm run demo` builds first)
//
// 1. Make a throwaway ECDSA P-256 certificate valid for 10 days (browsers pin such certificates by
//    hash only when they are valid for at most 14 days).
// 2. Bind a server on 127.0.0.1 and connect a client that accepts exactly that certificate's
//    SHA-256, as a browser's `serverCertificateHashes` does.
// 3. Run the flows of examples/client.js against the echo server of examples/echo-server.js:
//    a bidirectional echo, a unidirectional stream each way, a datagram each way, and a close with
//    a code and a reason, which the server side must see.
// Exits 0 when every step worked, 1 with the error otherwise.
// From another project: require('webtransport-native').
const { NapiClient, NapiServer } = require('..');
const { serveSession } = require('./echo-server');
const { makeCertificate, freeUdpPort } = require('./throwaway');
const { exercise, CLOSE_CODE, CLOSE_REASON } = require('./client');

async function main() {
  const step = (text) => console.log(`demo:   ${text}`);

  // 1. The certificate, and the hash the client pins.
  const { cert, key, hash } = makeCertificate({ days: 10 });
  step(`made an ECDSA P-256 certificate, SHA-256 ${hash.toString('hex')}`);

  // 2. The server. bind() is synchronous and throws on a bad PEM, address or socket.
  const address = `127.0.0.1:${await freeUdpPort()}`;
  const server = NapiServer.bind(address, cert, key);
  step(`server listening on ${address}`);

  // The server side: take one session request, accept it, serve it until it closes.
  const served = (async () => {
    const request = await server.accept(); // null once the server is closed
    if (request === null) throw new Error('server closed before a session arrived');
    console.log(`server: session request for ${await request.url}`);
    const session = await request.ok();
    return serveSession(session, (text) => console.log(`server: ${text}`));
  })();

  // 3. The client, pinned to the certificate's hash.
  const client = NapiClient.withCertificateHashes([hash]);
  const session = await client.connect(`https://${address}/echo`);
  step('client connected');
  await exercise(session, (text) => console.log(`client: ${text}`));

  // 4. The server side saw the close code and reason.
  const info = await served;
  if (info.closeCode !== CLOSE_CODE || info.reason !== CLOSE_REASON) {
    throw new Error(`server saw close ${JSON.stringify(info)}`);
  }
  step(`the server saw the close: code ${info.closeCode}, reason ${JSON.stringify(info.reason)}`);
  server.close();
  step('all steps passed');
}

// Any step that hangs fails the demo instead of waiting forever.
const watchdog = setTimeout(() => {
  console.error('demo: FAILED: timed out after 30 s');
  process.exit(1);
}, 30000);

main().then(
  () => clearTimeout(watchdog),
  (error) => {
    console.error(`demo: FAILED: ${error.stack || error.message}`);
    process.exit(1);
  });
