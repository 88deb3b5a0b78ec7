'use strict';
// Shared fixtures of the JavaScript suites: the native module (or the reason it is missing), a
// throwaway ECDSA P-256 certificate, free UDP ports and a connected client/server session pair.
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const dgram = require('node:dgram');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..', '..');

let loaded;
function load() {
  if (loaded === undefined) {
    try {
      loaded = { native: require(ROOT), skip: false };
    } catch (error) {
      if (error.code !== 'MODULE_NOT_FOUND') throw error;
      loaded = { native: null, skip: `native module not built: ${error.message}` };
    }
  }
  return loaded;
}

// The module's exports; suites pass `skip` to their tests when it is not built.
const { native, skip } = load();

let certificate;
// { cert, key, hash }: PEM Buffers and the SHA-256 of the certificate's DER, made once per process.
function testCertificate() {
  if (certificate) return certificate;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wt-test-'));
  const keyFile = path.join(dir, 'key.pem');
  const certFile = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', keyFile, '-out', certFile, '-days', '2', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1'], { stdio: 'ignore' });
  const cert = fs.readFileSync(certFile);
  const key = fs.readFileSync(keyFile);
  fs.rmSync(dir, { recursive: true, force: true });
  const hash = crypto.createHash('sha256').update(new crypto.X509Certificate(cert).raw).digest();
  certificate = { cert, key, hash };
  return certificate;
}

// A UDP port that was free a moment ago on 127.0.0.1.
async function freePort() {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const { port } = socket.address();
  await new Promise((resolve) => socket.close(resolve));
  return port;
}

// A bound server and a client pinned to its certificate.
async function endpoints() {
  const { cert, key, hash } = testCertificate();
  const port = await freePort();
  const server = native.NapiServer.bind(`127.0.0.1:${port}`, cert, key);
  const client = native.NapiClient.withCertificateHashes([hash]);
  return { server, client, port, url: `https://127.0.0.1:${port}` };
}

// { client, server, url, request, requestUrl, clientSession, serverSession }: one established session, both sides.
async function sessionPair(pathAndQuery = '/test', options = undefined) {
  const ends = await endpoints();
  const accepted = ends.server.accept();
  const connecting = ends.client.connect(ends.url + pathAndQuery, options);
  const request = await accepted;
  const requestUrl = await request.url;
  const serverSession = await request.ok();
  const clientSession = await connecting;
  return { ...ends, request, requestUrl, serverSession, clientSession };
}

module.exports = { native, skip, testCertificate, freePort, endpoints, sessionPair, ROOT };
