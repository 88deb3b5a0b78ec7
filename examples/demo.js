'use strict';
// The tour behind `npm run demo`: a WebTransport server and client in one process, on loopback.
//
//   node examples/demo.js          (after `npm run build`; `npm run demo` builds first)
//
// 1. Make a throwaway ECDSA P-256 certificate valid for 10 days (browsers pin such certificates by
//    hash only when they are valid for at most 14 days).
// 2. Start a WebTransportServer on 127.0.0.1 and connect a WebTransport (the W3C API) that
//    accepts exactly that certificate's SHA-256, with `serverCertificateHashes` as a browser does.
// 3. Run the flows of examples/client.js against the echo server of examples/echo-server.js:
//    a bidirectional echo, a unidirectional stream each way, a datagram each way, and a close with
//    a code and a reason, which the server side must see.
// Exits 0 when every step worked, 1 with the error otherwise.
// From another project: require('webtransport-native').
const { WebTransport, WebTransportServer } = require('..');
const { serveSession } = require('./echo-server');
const { makeCertificate } = require('./throwaway');
const { exercise, CLOSE_CODE, CLOSE_REASON } = require('./client');

async function main() {
  const step = (text) => console.log(`demo:   ${text}`);

  // 1. The certificate, and the hash the client pins.
  const { cert, key, hash } = makeCertificate({ days: 10 });
  step(`made an ECDSA P-256 certificate, SHA-256 ${hash.toString('hex')}`);

  // 2. The server, on a free port (port 0: its address tells which, once it is ready).
  const server = new WebTransportServer({ host: '127.0.0.1', port: 0, cert, key });
  await server.ready;
  const address = `127.0.0.1:${server.address.port}`;
  step(`server listening on ${address}`);

  // The server side: take one session request, accept it, serve it until it closes.
  const served = (async () => {
    for await (const request of server) {
      console.log(`server: session request for ${request.url}`);
      return serveSession(await request.accept(), (text) => console.log(`server: ${text}`));
    }
    throw new Error('server closed before a session arrived');
  })();

  // 3. The client, pinned to the certificate's hash.
  const transport = new WebTransport(`https://${address}/echo`, {
    serverCertificateHashes: [{ algorithm: 'sha-256', value: hash }],
  });
  await transport.ready;
  step('client connected');
  await exercise(transport, (text) => console.log(`client: ${text}`));

  // 4. The server side saw the close code and reason.
  const info = await served;
  if (info.closeCode !== CLOSE_CODE || info.reason !== CLOSE_REASON) {
    throw new Error(`server saw close ${JSON.stringify(info)}`);
  }
  step(`the server saw the close: code ${info.closeCode}, reason ${JSON.stringify(info.reason)}`);
  await server.close();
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
