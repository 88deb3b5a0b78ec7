'use strict';
// The browser example: this module's WebTransport server, with a fresh certificate valid for
// 10 days (browsers accept a pinned certificate for at most 14), and an HTTP page on 127.0.0.1
// that is handed the certificate's hash.
//
//   node examples/browser/server.js      then open the printed address in Chromium or Firefox,
//                                        or run `node examples/browser/client.mjs`
//
// The WebTransport side is the echo server of examples/echo-server.js: sessions on /echo get
// their streams and datagrams echoed, and each step is printed here. The page's code, echo.mjs,
// is served beside it; client.mjs runs the same file in Node.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
// From another project: require('webtransport-native').
const { WebTransportServer } = require('../..');
const { answer } = require('../echo-server');
const { makeCertificate } = require('../throwaway');

async function main() {
  const { cert, key, hash } = makeCertificate({ days: 10 });
  const server = new WebTransportServer({ host: '127.0.0.1', port: 0, cert, key });
  await server.ready;
  const { port } = server.address;
  const config = JSON.stringify({ url: `https://127.0.0.1:${port}/echo`, hash: hash.toString('hex') });
  const page = fs.readFileSync(path.join(__dirname, 'index.html'));
  const code = fs.readFileSync(path.join(__dirname, 'echo.mjs'));
  const web = http.createServer((req, res) => {
    if (req.url === '/config.json') res.writeHead(200, { 'content-type': 'application/json' }).end(config);
    else if (req.url === '/') res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page);
    else if (req.url === '/echo.mjs') res.writeHead(200, { 'content-type': 'text/javascript; charset=utf-8' }).end(code);
    else if (req.url === '/favicon.ico') res.writeHead(204).end();
    else res.writeHead(404).end();
  });
  web.listen(Number(process.env.PORT || 8080), '127.0.0.1', () => {
    console.log(`WebTransport server on https://127.0.0.1:${port} (certificate SHA-256 ${hash.toString('hex')})`);
    console.log(`open http://127.0.0.1:${web.address().port}/ in Chromium`);
  });
  process.once('SIGINT', () => {
    web.close();
    server.close(); // the loop below ends; open sessions stay open
  });

  let n = 0;
  for await (const request of server) {
    const id = ++n;
    const log = (text) => console.log(`[session ${id}] ${text}`);
    answer(request, log).catch((error) => log(`failed: ${error.message}`));
  }
  process.exit(0); // sessions still open end with the process
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
