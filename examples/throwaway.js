'use strict';
// Throwaway material for running a server on loopback: a self-signed certificate and a free port.
// Shared by the demo, the tests and the benchmarks.
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const dgram = require('node:dgram');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// A self-signed ECDSA P-256 certificate (or, with `key: 'rsa'`, RSA 2048) for localhost and
// 127.0.0.1, valid for `days`, made by the openssl CLI: { cert, key } as PEM Buffers and `hash`,
// the SHA-256 of the certificate's DER (what a client pins, as serverCertificateHashes).
function makeCertificate({ days = 10, key = 'ec' } = {}) {
  const newKey = key === 'rsa' ? ['-newkey', 'rsa:2048'] : ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256'];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wt-cert-'));
  try {
    const certFile = path.join(dir, 'cert.pem');
    const keyFile = path.join(dir, 'key.pem');
    execFileSync('openssl', ['req', '-x509', ...newKey,
      '-nodes', '-keyout', keyFile, '-out', certFile, '-days', String(days), '-subj', '/CN=localhost',
      '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1'], { stdio: ['ignore', 'ignore', 'pipe'] });
    const cert = fs.readFileSync(certFile);
    return { cert, key: fs.readFileSync(keyFile), hash: certificateHash(cert) };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The SHA-256 of a PEM certificate's DER bytes.
function certificateHash(certPem) {
  return crypto.createHash('sha256').update(new crypto.X509Certificate(certPem).raw).digest();
}

// A UDP port on 127.0.0.1 that was free a moment ago.
async function freeUdpPort() {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const { port } = socket.address();
  await new Promise((resolve) => socket.close(resolve));
  return port;
}

module.exports = { makeCertificate, certificateHash, freeUdpPort };
