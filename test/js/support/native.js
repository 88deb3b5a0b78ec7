'use strict';
// Shared fixtures of the JavaScript suites: the native module (or the reason it is missing), a
// throwaway ECDSA P-256 certificate, free UDP ports and a connected client/server session pair.
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..', '..');
const { makeCertificate, freeUdpPort } = require(path.join(ROOT, 'examples', 'throwaway'));

let loaded;
function load() {
  if (loaded === undefined) {
    try {
      loaded = { native: require(path.join(ROOT, 'lib', 'native')), skip: false };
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
  if (!certificate) certificate = makeCertificate({ days: 2 });
  return certificate;
}

// A bound server and a client pinned to its certificate.
async function endpoints() {
  const { cert, key, hash } = testCertificate();
  const port = await freeUdpPort();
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

module.exports = { native, skip, testCertificate, freePort: freeUdpPort, endpoints, sessionPair, ROOT };
