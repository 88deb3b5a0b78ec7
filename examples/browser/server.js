'use strict';
// The browser example: a WebTransport server with a fresh certificate valid for
// 10 days, and an HTTP page on 127.0.0.1 that is handed the certificate's hash.
//
//   node examples/browser/server.js      then open the printed address in Chromium
//
// The WebTransport side is the interop server of test/browser (built with the
// tree); it echoes streams and datagrams and logs each session.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { InteropServer } = require('../../test/browser/support/interop_server');

async function main() {
  const server = await InteropServer.start();
  const config = JSON.stringify({ url: `${server.base}/example`, hash: server.hash });
  const page = fs.readFileSync(path.join(__dirname, 'index.html'));
  const web = http.createServer((req, res) => {
    if (req.url === '/config.json') res.writeHead(200, { 'content-type': 'application/json' }).end(config);
    else if (req.url === '/') res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page);
    else res.writeHead(404).end();
  });
  web.listen(Number(process.env.PORT || 8080), '127.0.0.1', () => {
    console.log(`WebTransport server on ${server.base} (certificate SHA-256 ${server.hash})`);
    console.log(`open http://127.0.0.1:${web.address().port}/ in Chromium`);
  });
  server.onEvent = (event) => console.log('server:', JSON.stringify(event));
  process.on('SIGINT', async () => {
    web.close();
    await server.stop();
    process.exit(0);
  });
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
