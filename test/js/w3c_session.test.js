'use strict';
// The W3C layer end to end in one process, client (WebTransport) against WebTransportServer:
// what the scenarios of test/browser cannot show from a page. Certificate policies, the close
// reason's cut, a close before ready, datagrams written while connecting, BYOB datagrams, send
// groups and statistics, the server's requests, answers, close and shutdown, and the members
// that need newer native builds (each skipped until the build has it).
const test = require('node:test');
const assert = require('node:assert/strict');
const { skip, ROOT, testCertificate } = require('./support/native');
const { makeCertificate } = require('../../examples/throwaway');

const pkg = skip ? null : require(ROOT);
const encoder = new TextEncoder();
const decoder = new TextDecoder();

// A server whose requests go to `handler(request)` (default: accepted), and its URL base.
async function startServer(handler = (request) => request.accept(), certificate = testCertificate()) {
  const { cert, key } = certificate;
  const server = new pkg.WebTransportServer({ host: '127.0.0.1', port: 0, cert, key });
  await server.ready;
  const sessions = [];
  // Resolves once the server stops accepting (its requests stream closes).
  const stopped = (async () => {
    for await (const request of server) {
      Promise.resolve(handler(request)).then((session) => { if (session) sessions.push(session); }, () => {});
    }
  })();
  return { server, sessions, stopped, base: `https://127.0.0.1:${server.address.port}` };
}

function pinned(extra = {}) {
  return { serverCertificateHashes: [{ algorithm: 'sha-256', value: testCertificate().hash }], ...extra };
}

// The server side of the next session of `ends` (the handler keeps them in order).
async function nextServerSession(ends, index) {
  while (ends.sessions.length <= index) await new Promise((resolve) => setImmediate(resolve));
  return ends.sessions[index];
}

async function readAll(readable) {
  let text = '';
  for await (const chunk of readable) text += decoder.decode(chunk, { stream: true });
  return text;
}

let ends;
test.before(async () => { if (!skip) ends = await startServer(); });
// Shutdown closes every session still open, so a failed test leaves nothing holding the process.
test.after(() => ends?.server.shutdown());

test('certificate policies: a pinned hash (any case of "sha-256"), other algorithms ignored, no verification, system roots', { skip }, async () => {
  const { WebTransport } = pkg;
  const { hash } = testCertificate();
  const outcomes = [];
  const policies = [
    ['pinned, upper case', { serverCertificateHashes: [{ algorithm: 'SHA-256', value: hash }] }, 'ready'],
    ['wrong hash', { serverCertificateHashes: [{ algorithm: 'sha-256', value: new Uint8Array(32) }] }, 'failed'],
    ['only an unknown algorithm', { serverCertificateHashes: [{ algorithm: 'sha-1', value: hash }] }, 'failed'],
    ['no verification (Node only)', { rejectUnauthorized: false }, 'ready'],
    ['system roots, self-signed server', {}, 'failed'],
  ];
  for (const [name, options, want] of policies) {
    const transport = new WebTransport(`${ends.base}/policy`, options);
    const outcome = await transport.ready.then(() => 'ready', (e) => (e.name === 'WebTransportError' && e.source === 'session' ? 'failed' : e.name));
    outcomes.push([name, outcome]);
    if (outcome === 'ready') transport.close();
  }
  assert.deepEqual(outcomes, policies.map(([name, , want]) => [name, want]));
});

test('close(): the reason is cut to 1024 bytes of UTF-8 between characters; the local closed keeps the close info given', { skip }, async () => {
  const { WebTransport } = pkg;
  const cases = [
    ['short', 'short'],
    ['\u00e9'.repeat(600), '\u00e9'.repeat(512)], // 2 bytes each: 512 fit
    [`${'a'.repeat(1022)}\u{1F600}`, 'a'.repeat(1022)], // a 4-byte character across the limit is left out
    [`${'a'.repeat(1020)}\u{1F600}b`, `${'a'.repeat(1020)}\u{1F600}`],
  ];
  for (const [i, [reason, sent]] of cases.entries()) {
    const before = ends.sessions.length;
    const transport = new WebTransport(`${ends.base}/close/${i}`, pinned());
    await transport.ready;
    const serverSide = await nextServerSession(ends, before);
    transport.close({ closeCode: 3000 + i, reason });
    assert.deepEqual(await transport.closed, { closeCode: 3000 + i, reason });
    assert.deepEqual(await serverSide.closed, { closeCode: 3000 + i, reason: sent });
  }
});

test('a close before ready fails the session; the server sees it end', { skip }, async () => {
  let requested;
  const held = new Promise((resolve) => { requested = resolve; });
  const own = await startServer((request) => { requested(request); });
  try {
    const transport = new pkg.WebTransport(`${own.base}/held`, pinned());
    const request = await held;
    transport.close({ closeCode: 5, reason: 'never mind' });
    await assert.rejects(transport.ready, { name: 'WebTransportError', source: 'session' });
    const session = await request.accept();
    // The client terminates the session that was established after all (code 0).
    assert.deepEqual(await session.closed, { closeCode: 0, reason: '' });
  } finally {
    await own.server.shutdown();
  }
});

test('datagrams written while connecting wait in their queue, at most outgoingMaxBufferedDatagrams resolved, then are sent', { skip }, async () => {
  let requested;
  const held = new Promise((resolve) => { requested = resolve; });
  const own = await startServer((request) => { requested(request); });
  try {
    const transport = new pkg.WebTransport(`${own.base}/early`, pinned());
    transport.datagrams.outgoingMaxBufferedDatagrams = 2;
    const writer = transport.datagrams.writable.getWriter();
    const settled = [];
    for (let i = 0; i < 3; i++) writer.write(encoder.encode(`early ${i}`)).then(() => settled.push(i));
    const request = await held; // the session cannot be ready before the server answers
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(settled, [0]);
    assert.equal(transport.reliability, 'pending');
    const session = await request.accept();
    const reader = session.datagrams.readable.getReader();
    const received = new Set();
    while (received.size < 3) received.add(decoder.decode((await reader.read()).value));
    assert.deepEqual([...received].sort(), ['early 0', 'early 1', 'early 2']);
    await writer.ready;
    transport.close();
  } finally {
    await own.server.shutdown();
  }
});

test('datagrams as a byte stream: a BYOB read fills the view; a view too small errors the readable with a RangeError', { skip }, async () => {
  const transport = new pkg.WebTransport(`${ends.base}/bytes`, pinned({ datagramsReadableType: 'bytes' }));
  const index = ends.sessions.length;
  await transport.ready;
  const serverSide = await nextServerSession(ends, index);
  const writer = serverSide.datagrams.createWritable().getWriter();
  const reader = transport.datagrams.readable.getReader({ mode: 'byob' });
  const reading = reader.read(new Uint8Array(64));
  await writer.write(encoder.encode('fits'));
  assert.equal(decoder.decode((await reading).value), 'fits');
  const tooSmall = reader.read(new Uint8Array(2));
  await writer.write(encoder.encode('does not fit'));
  await assert.rejects(tooSmall, RangeError);
  transport.close();
});

test('send streams: sendOrder and sendGroup, statistics as counted, a group\'s sum; another transport\'s group is refused', { skip }, async () => {
  const transport = new pkg.WebTransport(`${ends.base}/groups`, pinned());
  const index = ends.sessions.length;
  await transport.ready;
  const serverSide = await nextServerSession(ends, index);
  const group = transport.createSendGroup();
  const a = await transport.createUnidirectionalStream({ sendGroup: group, sendOrder: 5 });
  const b = await transport.createUnidirectionalStream({ sendGroup: group, sendOrder: -(2 ** 40) });
  const c = await transport.createUnidirectionalStream();
  assert.deepEqual([a.sendGroup, a.sendOrder, b.sendOrder, c.sendGroup, c.sendOrder], [group, 5, -(2 ** 40), null, 0]);
  for (const [stream, text] of [[a, 'abc'], [b, 'defgh'], [c, 'ij']]) {
    const writer = stream.getWriter();
    await writer.write(encoder.encode(text));
    await writer.close();
  }
  assert.equal((await a.getStats()).bytesWritten, 3);
  assert.equal((await group.getStats()).bytesWritten, 8);
  c.sendGroup = group;
  assert.equal((await group.getStats()).bytesWritten, 10);
  const other = new pkg.WebTransport(`${ends.base}/other`, pinned());
  await other.ready;
  assert.throws(() => { a.sendGroup = other.createSendGroup(); }, { name: 'InvalidStateError' });
  await assert.rejects(transport.createBidirectionalStream({ sendGroup: other.createSendGroup() }), TypeError);
  await assert.rejects(transport.createBidirectionalStream({ sendGroup: 'group' }), TypeError);
  other.close();
  const texts = [];
  const incoming = serverSide.incomingUnidirectionalStreams.getReader();
  for (let i = 0; i < 3; i++) {
    const stream = (await incoming.read()).value;
    texts.push(await readAll(stream));
    assert.equal((await stream.getStats()).bytesRead, texts[i].length);
  }
  assert.deepEqual(texts.sort(), ['abc', 'defgh', 'ij']);
  const stats = await transport.getStats();
  assert.equal(typeof stats.datagrams, 'object');
  assert.equal(typeof stats.atSendCapacity, 'boolean');
  transport.close();
});

test('an incoming stream nobody will read is released: cancelling the stream of incoming streams stops and resets what comes later', { skip }, async () => {
  const transport = new pkg.WebTransport(`${ends.base}/cancelled`, pinned());
  const index = ends.sessions.length;
  await transport.ready;
  const serverSide = await nextServerSession(ends, index);
  const reader = transport.incomingBidirectionalStreams.getReader();
  const pending = reader.read();
  await reader.cancel();
  assert.equal((await pending).done, true);
  // The one accept already waiting takes the next stream and lets it go, with code 0 both ways.
  const bi = await serverSide.createBidirectionalStream();
  const writer = bi.writable.getWriter();
  writer.write(encoder.encode('anyone?')).catch(() => {});
  await assert.rejects(readAll(bi.readable), { name: 'WebTransportError', source: 'stream', streamErrorCode: 0 });
  transport.close();
});

test('the server: its address, a refused certificate, answering once, a refusal with its status, close and shutdown', { skip }, async (t) => {
  const { WebTransportServer, WebTransport } = pkg;
  const { cert, key } = testCertificate();
  const bad = new WebTransportServer({ host: '127.0.0.1', port: 0, cert: 'not a certificate', key });
  await assert.rejects(bad.ready);
  assert.throws(() => new WebTransportServer({ host: 'localhost', port: 0, cert, key }), TypeError);
  assert.throws(() => new WebTransportServer({ host: '127.0.0.1', port: 70000, cert, key }), RangeError);

  const answers = [];
  const own = await startServer(async (request) => {
    if (new URL(request.url).pathname === '/refuse') {
      await assert.rejects(request.reject(204), RangeError); // a 2xx would accept
      await request.reject(403, { 'x-why': 'no' });
      await assert.rejects(request.reject(404), { name: 'InvalidStateError' });
      answers.push('refused');
      return undefined;
    }
    const session = await request.accept();
    await assert.rejects(request.accept(), { name: 'InvalidStateError' });
    answers.push(request.url);
    return session;
  });
  t.after(() => own.server.shutdown());
  assert.deepEqual({ ...own.server.address, port: typeof own.server.address.port }, { address: '127.0.0.1', family: 'IPv4', port: 'number' });
  assert.notEqual(own.server.address.port, 0);
  const refused = new WebTransport(`${own.base}/refuse`, pinned());
  await assert.rejects(refused.ready, { name: 'WebTransportError', source: 'session' });
  const kept = new WebTransport(`${own.base}/kept?a=1`, pinned());
  t.after(() => kept.close());
  await kept.ready;
  await nextServerSession(own, 0); // the handler has answered both
  assert.deepEqual(answers, ['refused', `${own.base}/kept?a=1`]);
  // close() stops accepting (the requests stream ends); the open session stays open until
  // shutdown closes it.
  await own.server.close();
  await own.stopped;
  const bi = await kept.createBidirectionalStream();
  await bi.writable.close();
  await own.server.shutdown({ graceMs: 0, closeCode: 77, reason: 'maintenance' });
  assert.deepEqual(await kept.closed, { closeCode: 77, reason: 'maintenance' });
});

test('the chat-server example checks the Origin and picks an offered protocol', { skip }, async () => {
  const { answer } = require('../../examples/chat-server');
  const allowed = ['https://chat.example'];
  const own = await startServer((request) => answer(request, allowed, () => {}));
  const call = async (options) => {
    const transport = new pkg.WebTransport(`${own.base}/room`, pinned(options));
    const failure = await transport.ready.then(() => null, (error) => error);
    if (failure) return { refused: failure.message };
    const reader = transport.incomingUnidirectionalStreams.getReader();
    const greeting = await readAll((await reader.read()).value);
    transport.close();
    return { protocol: transport.protocol, greeting };
  };
  try {
    assert.deepEqual(await call({ protocols: ['chat-v3', 'chat-v2', 'chat-v1'], headers: { origin: allowed[0] } }),
      { protocol: 'chat-v2', greeting: 'welcome, you speak chat-v2' });
    assert.deepEqual(await call({}), { protocol: '', greeting: 'welcome, you speak chat-v1' });
    assert.match((await call({ protocols: ['chat-v2'], headers: { origin: 'https://evil.example' } })).refused,
      /403 Forbidden/);
    assert.match((await call({ protocols: ['irc'] })).refused, /406 Not Acceptable/);
  } finally {
    await own.server.shutdown();
  }
});

// --- members that need newer native builds ---

const native = pkg ? require(`${ROOT}/lib/native`) : null;
const has = (cls, member) => Boolean(native && member in native[cls].prototype);
const needs = (cls, member) => (skip || (has(cls, member) ? false : `the native build has no ${cls}.${member}`));

test('protocols and headers both ways', { skip: needs('NapiRequest', 'headers') }, async () => {
  let seen;
  const own = await startServer(async (request) => {
    seen = { headers: request.headers.get('x-client'), protocols: request.protocols, origin: request.origin };
    return request.accept({ protocol: 'second', headers: { 'x-server': 'yes' } });
  });
  try {
    const transport = new pkg.WebTransport(`${own.base}/negotiate`, pinned({ protocols: ['first', 'second'], headers: { 'x-client': 'hi' } }));
    await transport.ready;
    assert.deepEqual(seen, { headers: 'hi', protocols: ['first', 'second'], origin: null });
    assert.equal(transport.protocol, 'second');
    assert.equal(transport.responseHeaders.get('x-server'), 'yes');
    assert.equal(transport.responseHeaders.has('wt-protocol'), false);
    assert.throws(() => transport.responseHeaders.set('x', 'y'), TypeError);
    transport.close();
  } finally {
    await own.server.shutdown();
  }
});

test('connection statistics from the native session', { skip: needs('NapiSession', 'stats') }, async () => {
  const transport = new pkg.WebTransport(`${ends.base}/stats`, pinned());
  await transport.ready;
  const stats = await transport.getStats();
  assert.equal(typeof stats.smoothedRtt, 'number');
  assert.ok(stats.bytesSent > 0 && stats.packetsReceived > 0, JSON.stringify(stats));
  transport.close();
  assert.deepEqual(Object.keys(await transport.getStats()), Object.keys(stats));
});

test('exportKeyingMaterial gives both sides the same bytes', { skip: needs('NapiSession', 'exportKeyingMaterial') }, async () => {
  const transport = new pkg.WebTransport(`${ends.base}/keys`, pinned());
  const index = ends.sessions.length;
  await transport.ready;
  const serverSide = await nextServerSession(ends, index);
  const label = encoder.encode('EXPORTER-test');
  const [mine, theirs] = await Promise.all([
    transport.exportKeyingMaterial(label, new Uint8Array(0), 32),
    serverSide.exportKeyingMaterial(label, new Uint8Array(0), 32),
  ]);
  assert.equal(mine.length, 32);
  assert.deepEqual(mine, theirs);
  transport.close();
  await assert.rejects(transport.exportKeyingMaterial(label, new Uint8Array(0), 32), { name: 'InvalidStateError' });
});

test('exportKeyingMaterial without native support rejects NotSupportedError', { skip: skip || (has('NapiSession', 'exportKeyingMaterial') ? 'the native build exports keying material' : false) }, async () => {
  const transport = new pkg.WebTransport(`${ends.base}/nokeys`, pinned());
  await transport.ready;
  await assert.rejects(transport.exportKeyingMaterial(new Uint8Array(1), new Uint8Array(0), 16), { name: 'NotSupportedError' });
  transport.close();
});

test('a graceful shutdown drains the client first', { skip: needs('NapiSession', 'draining') }, async () => {
  const own = await startServer();
  const transport = new pkg.WebTransport(`${own.base}/drain`, pinned());
  await transport.ready;
  const shutdown = own.server.shutdown({ graceMs: 10_000, closeCode: 1, reason: 'drained' });
  await transport.draining;
  transport.close({ closeCode: 2, reason: 'leaving' });
  await shutdown;
  assert.deepEqual(await transport.closed, { closeCode: 2, reason: 'leaving' });
});

test('a certificate trusted by its hash must meet the W3C certificate requirements; the native option is off by default', { skip: needs('NapiSendStream', 'writeAtomic') }, async () => {
  const cases = [
    ['ECDSA P-256, 14 days', { days: 14 }, null],
    ['ECDSA P-256, 15 days', { days: 15 }, /invalid peer certificate: the certificate is valid for 15 days \(.+\); W3C WebTransport allows at most 14 days/],
    ['RSA, 2 days', { days: 2, key: 'rsa' }, /invalid peer certificate: the certificate's key is RSA, which W3C WebTransport does not allow/],
  ];
  const outcomes = [];
  for (const [name, options, refusal] of cases) {
    const certificate = makeCertificate(options);
    const own = await startServer(undefined, certificate);
    try {
      const transport = new pkg.WebTransport(`${own.base}/requirements`,
        { serverCertificateHashes: [{ algorithm: 'sha-256', value: certificate.hash }] });
      const error = await transport.ready.then(() => null, (e) => e);
      if (error === null) transport.close();
      else assert.deepEqual([error.name, error.source, error.streamErrorCode], ['WebTransportError', 'session', null], name);
      outcomes.push([name, error === null ? null : error.message]);
      // The native client alone pins the hash only.
      const session = await native.NapiClient.withCertificateHashes([certificate.hash]).connect(`${own.base}/native`);
      session.close(0, '');
    } finally {
      await own.server.shutdown();
    }
  }
  for (const [index, [name, , refusal]] of cases.entries()) {
    if (refusal === null) assert.equal(outcomes[index][1], null, name);
    else assert.match(outcomes[index][1], refusal, name);
  }
});

test('waitUntilAvailable false (the default): a stream the peer\'s limit does not allow now is a QuotaExceededError; true waits for one', { skip: needs('NapiSession', 'openBiNow') }, async () => {
  const transport = new pkg.WebTransport(`${ends.base}/limit`, pinned());
  const index = ends.sessions.length;
  await transport.ready;
  const serverSide = await nextServerSession(ends, index);
  const quota = (error) => error.name === 'QuotaExceededError' && error.quota === null && error.requested === null;
  // The server allows 100 streams of each kind; the session's own (CONNECT, control) take some.
  for (const create of ['createBidirectionalStream', 'createUnidirectionalStream']) {
    const streams = [];
    let refusal = null;
    while (refusal === null && streams.length <= 100) {
      await transport[create]().then((stream) => streams.push(stream), (error) => { refusal = error; });
    }
    assert.ok(quota(refusal), `${create}: ${refusal}`);
    assert.ok(streams.length >= 96, `${create}: ${streams.length} streams`);
    await assert.rejects(transport[create]({ waitUntilAvailable: false }), quota, create);
    if (create === 'createUnidirectionalStream') break;
    // One stream ended both ways gives the peer's credit back: the waiting creation gets it.
    const waiting = transport[create]({ waitUntilAvailable: true });
    await streams[0].writable.close();
    const reader = serverSide.incomingBidirectionalStreams.getReader();
    const peer = (await reader.read()).value;
    reader.releaseLock();
    await readAll(peer.readable);
    await peer.writable.close();
    await readAll(streams[0].readable);
    assert.ok((await waiting) instanceof pkg.WebTransportBidirectionalStream);
  }
  transport.close();
});

test('atomicWrite: a chunk the flow-control window cannot take whole is refused with AbortError and nothing of it sent', { skip: needs('NapiSendStream', 'writeAtomic') }, async () => {
  const transport = new pkg.WebTransport(`${ends.base}/atomic`, pinned());
  const index = ends.sessions.length;
  await transport.ready;
  const serverSide = await nextServerSession(ends, index);
  const abort = { name: 'AbortError' };
  // The peer reads nothing yet, so each stream's window stays at its first 64 KiB.
  const big = new Uint8Array(128 * 1024);
  const fits = new Uint8Array(16 * 1024).fill(1);

  const first = await transport.createUnidirectionalStream();
  const writer = first.getWriter();
  await writer.atomicWrite(fits);
  await assert.rejects(writer.atomicWrite(big), abort);
  // Atomic writes queued behind a refused one are refused with it; the stream stays writable.
  const behind = [writer.atomicWrite(big), writer.atomicWrite(fits)];
  await assert.rejects(behind[0], abort);
  await assert.rejects(behind[1], abort);
  await writer.write(encoder.encode('end'));
  await writer.close();
  assert.equal((await first.getStats()).bytesWritten, fits.length + 3);

  // A plain write queued behind a refused atomic write errors the stream.
  const second = await transport.createUnidirectionalStream();
  const other = second.getWriter();
  const refused = other.atomicWrite(big);
  const plain = other.write(fits);
  await assert.rejects(refused, abort);
  await assert.rejects(plain, abort);
  await assert.rejects(other.closed, abort);

  const received = [];
  const reader = serverSide.incomingUnidirectionalStreams.getReader();
  const readable = (await reader.read()).value;
  for await (const chunk of readable) received.push(chunk);
  assert.deepEqual(Buffer.concat(received), Buffer.concat([fits, encoder.encode('end')]));
  transport.close();
});

test('large chunks from one reused buffer arrive as each was when written, while their copies\' memory is reused', { skip: needs('NapiSendStream', 'stats') }, async () => {
  const transport = new pkg.WebTransport(`${ends.base}/reuse`, pinned());
  const index = ends.sessions.length;
  await transport.ready;
  const serverSide = await nextServerSession(ends, index);
  const stream = await transport.createUnidirectionalStream();
  const writer = stream.getWriter();
  const CHUNKS = 96;
  const SIZE = 256 * 1024;
  const reading = (async () => {
    const reader = serverSide.incomingUnidirectionalStreams.getReader();
    const readable = (await reader.read()).value;
    let offset = 0;
    const wrong = [];
    for await (const chunk of readable) {
      for (let i = 0; i < chunk.length; i++) {
        const expected = Math.floor((offset + i) / SIZE) & 0xff;
        if (chunk[i] !== expected && wrong.length < 3) wrong.push({ at: offset + i, got: chunk[i], expected });
      }
      offset += chunk.length;
    }
    return { offset, wrong };
  })();
  const buffer = new Uint8Array(SIZE);
  for (let n = 0; n < CHUNKS; n++) {
    buffer.fill(n & 0xff);
    await writer.ready;
    writer.write(buffer); // the script changes the buffer again right after
  }
  await writer.close();
  assert.deepEqual(await reading, { offset: CHUNKS * SIZE, wrong: [] });
  transport.close();
});
