'use strict';
// Shared pieces of the JavaScript benchmarks: the module, one throwaway certificate used by both
// sides of every comparison, free ports, a session pair, and the printed result line.
const net = require('node:net');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const { makeCertificate, freeUdpPort } = require(path.join(ROOT, 'examples', 'throwaway'));

// The module through the package's own loader (WEBTRANSPORT_NATIVE names another build).
function loadNative() {
  try {
    return require(ROOT);
  } catch (error) {
    console.error(error.message);
    process.exit(2);
  }
}
const native = loadNative();

let certificate;
// { cert, key, hash }: an ECDSA P-256 certificate for localhost and 127.0.0.1, made once per process.
function benchCertificate() {
  if (!certificate) certificate = makeCertificate({ days: 2 });
  return certificate;
}

// Options of a node:tls server pinned to TLS 1.3 with the benchmark certificate.
function tlsServerOptions() {
  const { cert, key } = benchCertificate();
  return { cert, key, minVersion: 'TLSv1.3', maxVersion: 'TLSv1.3' };
}

// Options of a node:tls client that trusts exactly the benchmark certificate.
function tlsClientOptions(port) {
  const { cert } = benchCertificate();
  return { host: '127.0.0.1', port, servername: 'localhost', ca: cert,
    minVersion: 'TLSv1.3', maxVersion: 'TLSv1.3' };
}

// Listens a net/tls/https server on 127.0.0.1 and resolves its port.
function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

// A bound WebTransport server and a client pinned to its certificate.
async function wtEndpoints() {
  const { cert, key, hash } = benchCertificate();
  const port = await freeUdpPort();
  const server = native.NapiServer.bind(`127.0.0.1:${port}`, cert, key);
  const client = native.NapiClient.withCertificateHashes([hash]);
  return { server, client, url: `https://127.0.0.1:${port}/bench` };
}

// One established session, both sides: { server, client, clientSession, serverSession }.
async function wtSessionPair() {
  const ends = await wtEndpoints();
  const accepted = ends.server.accept();
  const connecting = ends.client.connect(ends.url);
  const request = await accepted;
  const serverSession = await request.ok();
  const clientSession = await connecting;
  return { ...ends, clientSession, serverSession };
}

// A client-opened bidirectional stream, both ends' halves. The first write makes the stream visible
// to the server's acceptBi(); it carries `first` (a Buffer the caller accounts for).
async function wtBiPair(pair, first) {
  const opened = await pair.clientSession.openBi();
  const clientSend = opened.takeSend();
  const clientRecv = opened.takeRecv();
  const written = await clientSend.write(first);
  if (written !== null) throw new Error(`first write: ${written.message}`);
  const accepted = await pair.serverSession.acceptBi();
  return { clientSend, clientRecv, serverSend: accepted.takeSend(), serverRecv: accepted.takeRecv() };
}

// Writes `payload` over and over on a new client-opened stream, `depth` writes in flight (calls on
// one stream run in order, so this only pipelines), until `maxWrites` writes or `seconds` have
// passed; then finishes the stream and waits until the server has read every byte. Resolves the
// writes made and the time from the first write to the last byte read.
async function wtPipelinedWrites(pair, payload, { maxWrites, seconds, depth }) {
  const { clientSend, serverRecv } = await wtBiPair(pair, Buffer.alloc(1));
  let received = -1; // the opening byte is not counted
  const reading = (async () => {
    for (;;) {
      const chunk = await serverRecv.read(1024 * 1024);
      if (chunk === null) return;
      if (!Buffer.isBuffer(chunk)) throw new Error(`read: ${chunk.message}`);
      received += chunk.length;
    }
  })();
  const start = now();
  const inFlight = [];
  let sent = 0;
  while (sent < maxWrites && now() - start < seconds) {
    inFlight.push(clientSend.write(payload));
    sent++;
    if (inFlight.length >= depth) {
      const result = await inFlight.shift();
      if (result !== null) throw new Error(`write: ${result.message}`);
    }
  }
  await Promise.all(inFlight);
  await clientSend.finish();
  await reading;
  const elapsed = now() - start;
  if (received !== sent * payload.length) throw new Error(`received ${received} of ${sent * payload.length} bytes`);
  return { writes: sent, elapsed };
}

function now() {
  return Number(process.hrtime.bigint()) / 1e9;
}

function fmt(value, digits = 1) {
  return value >= 100 ? value.toFixed(0) : value.toFixed(digits);
}

// Prints one comparison and returns it as a record for run-all.js.
function report(name, unit, ours, baselineName, baseline, detail = '') {
  const ratio = ours / baseline;
  console.log(`${name}: webtransport ${fmt(ours)} ${unit} | ${baselineName} ${fmt(baseline)} ${unit}` +
    ` | ratio ${ratio.toFixed(2)}${detail ? ` (${detail})` : ''}`);
  const record = { name, unit, ours, baselineName, baseline, ratio };
  if (process.send) process.send(record);
  return record;
}

// Runs a benchmark's main and exits when it is done (open sessions must not hold the process).
// Reads from `recv` until `n` more bytes than `state.buffered` counted have come (byte counts only,
// the bytes are dropped): the reader of the echo loops.
async function readExactly(recv, state, n) {
  while (state.buffered < n) {
    const chunk = await recv.read(65536);
    if (!Buffer.isBuffer(chunk)) throw new Error(`read: ${chunk === null ? 'end' : chunk.message}`);
    state.buffered += chunk.length;
  }
  state.buffered -= n;
}

// The server's side of a request/response loop: reads `message.length` bytes, writes `message`
// back, until the stream ends or fails. Resolves then.
async function echoLoop(serverRecv, serverSend, message) {
  const state = { buffered: 0 };
  for (;;) {
    const ok = await readExactly(serverRecv, state, message.length).then(() => true, () => false);
    if (!ok || (await serverSend.write(message)) !== null) return;
  }
}

function main(fn) {
  fn().then(() => process.exit(0), (error) => {
    console.error(error && error.stack ? error.stack : error);
    process.exit(1);
  });
}

module.exports = {
  native, benchCertificate, freeUdpPort, tlsServerOptions, tlsClientOptions, listen,
  wtEndpoints, wtSessionPair, wtBiPair, wtPipelinedWrites, readExactly, echoLoop, now, report, main,
  net,
};
