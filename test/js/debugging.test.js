'use strict';
// Debugging: setLogSink delivers the module's log events to scripts; WEBTRANSPORT_LOG prints them
// to stderr, QLOGDIR collects a qlog trace per connection end, and SSLKEYLOGFILE (GnuTLS's)
// records the TLS secrets, from which the exported keying material can be derived independently.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');
const { native, skip, sessionPair, ROOT } = require('./support/native');

// Resolves with the first event `accept` takes, while collecting every event in `seen`.
function sink(seen, accept) {
  let found;
  const first = new Promise((resolve) => { found = resolve; });
  return { fn: (event) => { seen.push(event); if (accept(event)) found(event); }, first };
}

test('setLogSink delivers events at its level, on the JavaScript thread, until replaced', { skip }, async (t) => {
  // The log channel never keeps the event loop alive; the test does while it waits for events.
  const alive = setInterval(() => {}, 1000);
  t.after(() => {
    clearInterval(alive);
    native.setLogSink(null);
  });
  const all = [];
  const debug = sink(all, (e) => e.message === 'received CONNECT response');
  assert.equal(native.setLogSink(debug.fn, 'debug'), undefined);
  const { clientSession, server } = await sessionPair('/log?room=1');
  await debug.first;
  const request = all.find((e) => e.message === 'sending CONNECT request');
  assert.ok(request, 'the client logged its request');
  assert.deepEqual(Object.keys(request), ['level', 'message', 'fields']);
  assert.equal(request.level, 'debug');
  assert.match(request.fields.request, /url: https:\/\/127\.0\.0\.1:\d+\/log\?room=1/);

  // A sink at warn receives no debug event; the sink it replaced receives nothing more.
  const replacedAt = all.length;
  const warned = [];
  const warn = sink(warned, (e) => e.message === 'failed to read capsule');
  native.setLogSink(warn.fn, 'WARN');
  clientSession.close(0, '');  // the client's CONNECT stream read ends with the connection
  const event = await warn.first;
  assert.equal(event.level, 'warn');
  assert.equal(typeof event.fields.e, 'string');
  assert.ok(warned.every((e) => e.level === 'warn' || e.level === 'error'));
  assert.equal(all.length, replacedAt);
  server.close();
});

test('setLogSink checks its arguments', { skip }, () => {
  const cases = [
    [[42], 'FunctionExpected', 'expected a function or null, received number'],
    [[() => {}, 'loud'], 'GenericFailure', 'invalid log level: loud (expected trace, debug, info, warn or error)'],
    [[() => {}, 3], 'StringExpected', /received number/],
  ];
  for (const [args, code, message] of cases) {
    assert.throws(() => native.setLogSink(...args), (error) => {
      assert.equal(error.code, code);
      if (message instanceof RegExp) assert.match(error.message, message);
      else assert.equal(error.message, message);
      return true;
    });
  }
  assert.equal(native.setLogSink(null), undefined);
  assert.equal(native.setLogSink(undefined), undefined);
});

// RFC 8446 section 7.1 and 7.5, SHA-256 (the cipher suite the module prefers).
function hkdfExpandLabel(secret, label, context, length) {
  const full = Buffer.from(`tls13 ${label}`);
  const info = Buffer.concat([Buffer.from([length >> 8, length & 0xff, full.length]), full,
    Buffer.from([context.length]), context]);
  const blocks = [];
  let previous = Buffer.alloc(0);
  for (let i = 1; blocks.length * 32 < length; ++i) {  // HKDF-Expand, RFC 5869 section 2.3
    previous = crypto.createHmac('sha256', secret).update(Buffer.concat([previous, info, Buffer.from([i])])).digest();
    blocks.push(previous);
  }
  return Buffer.concat(blocks).subarray(0, length);
}
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest();
function tlsExporter(exporterSecret, label, context, length) {
  const derived = hkdfExpandLabel(exporterSecret, label, sha256(Buffer.alloc(0)), 32);
  return hkdfExpandLabel(derived, 'exporter', sha256(context), length);
}

test('WEBTRANSPORT_LOG, QLOGDIR and SSLKEYLOGFILE, read when the module loads', { skip }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wt-debug-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const qlogDir = path.join(dir, 'qlog');
  fs.mkdirSync(qlogDir);
  const keyLog = path.join(dir, 'keys.log');
  const [label, context] = ['chat', 'room 1'];
  const { stdout, stderr } = await promisify(execFile)(
    process.execPath, [path.join(__dirname, 'support', 'debug_child.js'), label, context],
    { env: { ...process.env, WEBTRANSPORT_LOG: 'debug', QLOGDIR: qlogDir, SSLKEYLOGFILE: keyLog } });

  // Log lines on stderr.
  assert.match(stderr, /^DEBUG sending CONNECT request request=ConnectRequest \{ url: https:\/\/127\.0\.0\.1:\d+\/debug/m);
  assert.match(stderr, /^DEBUG received CONNECT request /m);

  // One JSON-SEQ trace per connection end, both named by the client's original DCID.
  const files = fs.readdirSync(qlogDir).sort();
  assert.equal(files.length, 2, files.join(', '));
  const [odcid] = files[0].split('-');
  assert.deepEqual(files, [`${odcid}-client.sqlog`, `${odcid}-server.sqlog`]);
  for (const file of files) {
    const text = fs.readFileSync(path.join(qlogDir, file), 'utf8');
    assert.equal(text[0], '\x1e', 'a JSON-SEQ record starts with RS');
    const records = text.split('\x1e').slice(1).map((record) => JSON.parse(record));
    assert.equal(records[0].qlog_format, 'JSON-SEQ');
    assert.equal(records[0].trace.vantage_point.type, file.endsWith('-client.sqlog') ? 'client' : 'server');
    assert.ok(records.some((r) => r.name === 'transport:packet_received'));
  }

  // The key log's exporter secret gives the keying material both ends exported: the TLS exporter
  // with the label "EXPORTER-WebTransport" and the WebTransport Exporter Context of session 0.
  const exported = JSON.parse(stdout);
  assert.equal(exported.client, exported.server);
  const secrets = fs.readFileSync(keyLog, 'utf8').split('\n').filter((line) => line.startsWith('EXPORTER_SECRET '));
  assert.ok(secrets.length >= 1, 'GnuTLS logged the exporter secret');
  const secret = Buffer.from(secrets[0].split(' ')[2], 'hex');
  const wtContext = Buffer.concat([Buffer.alloc(8), Buffer.from([label.length]), Buffer.from(label),
    Buffer.from([context.length]), Buffer.from(context)]);
  assert.equal(tlsExporter(secret, 'EXPORTER-WebTransport', wtContext, 32).toString('hex'), exported.client);
});

test('a WEBTRANSPORT_LOG that names no level is reported on stderr', { skip }, async () => {
  const { stderr } = await promisify(execFile)(process.execPath, ['-e', `require(${JSON.stringify(ROOT)})`],
    { env: { ...process.env, WEBTRANSPORT_LOG: 'loud' } });
  assert.match(stderr, /WEBTRANSPORT_LOG=loud is not a level \(trace, debug, info, warn, error\)/);
});
