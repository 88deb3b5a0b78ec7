'use strict';
// Sessions established per second beside node:tls connections per second (TLS 1.3, same
// certificate, full handshakes: no resumption) on loopback, both ends in this process. CONCURRENCY
// establishments run at a time for about SECONDS seconds (or MAX_SESSIONS); each is closed once both
// ends see it. Ours: one client (one UDP socket) connects, the server accepts and answers 200; a
// session counts when the client's connect() has resolved. TLS: a connection counts at
// 'secureConnect'.
//   node bench/js/sessions.js [seconds] [concurrency]
const tls = require('node:tls');
const c = require('./common');

const SECONDS = Number(process.argv[2] || 3);
const CONCURRENCY = Number(process.argv[3] || 4);
const MAX_SESSIONS = 20000;

async function ours() {
  const { server, client, url } = await c.wtEndpoints();
  let serving = true;
  const acceptor = (async () => {
    while (serving) {
      const request = await server.accept();
      if (request === null) return;
      request.ok().then((session) => { session.closed().catch(() => {}); }, () => {});
    }
  })();
  let count = 0;
  const start = c.now();
  const worker = async () => {
    while (count < MAX_SESSIONS && c.now() - start < SECONDS) {
      const session = await client.connect(url);
      count++;
      session.close(0, '');
    }
  };
  await Promise.all(Array.from({ length: CONCURRENCY }, worker));
  const rate = count / (c.now() - start);
  serving = false;
  server.close();
  await acceptor;
  return { rate, count };
}

async function baseline() {
  const server = tls.createServer(c.tlsServerOptions(), (socket) => {
    socket.on('error', () => {});
    socket.end();
  });
  const port = await c.listen(server);
  let count = 0;
  const start = c.now();
  const worker = async () => {
    while (count < MAX_SESSIONS && c.now() - start < SECONDS) {
      await new Promise((resolve, reject) => {
        const socket = tls.connect(c.tlsClientOptions(port));
        socket.once('secureConnect', () => { count++; socket.destroy(); resolve(); });
        socket.once('error', reject);
      });
    }
  };
  await Promise.all(Array.from({ length: CONCURRENCY }, worker));
  const rate = count / (c.now() - start);
  server.close();
  return { rate, count };
}

c.main(async () => {
  const base = await baseline();
  const mine = await ours();
  c.report('sessions established', 'conn/s', mine.rate, 'node:tls', base.rate,
    `${CONCURRENCY} at a time; ours ${mine.count}, tls ${base.count}`);
});
