'use strict';
// The W3C layer's argument handling: WebTransportError's two constructor forms, the
// constructor's URL and option checks, and the attributes a new WebTransport starts with.
const test = require('node:test');
const assert = require('node:assert/strict');
const { skip, ROOT, testCertificate } = require('./support/native');

const pkg = skip ? null : require(ROOT);
const hash = { algorithm: 'sha-256', value: new Uint8Array(32) };

test('WebTransportError: the W3C form, the one-dictionary form, and their defaults', { skip }, () => {
  const { WebTransportError } = pkg;
  const cases = [
    [[], { message: '', source: 'stream', streamErrorCode: null }],
    [['reset', { streamErrorCode: 7 }], { message: 'reset', source: 'stream', streamErrorCode: 7 }],
    [['gone', { source: 'session' }], { message: 'gone', source: 'session', streamErrorCode: null }],
    [[{ message: 'dict', streamErrorCode: 9 }], { message: 'dict', source: 'stream', streamErrorCode: 9 }],
    // [Clamp] unsigned long: clamped, halves to even, NaN is 0.
    [['x', { streamErrorCode: -5 }], { message: 'x', source: 'stream', streamErrorCode: 0 }],
    [['x', { streamErrorCode: 2 ** 40 }], { message: 'x', source: 'stream', streamErrorCode: 4294967295 }],
    [['x', { streamErrorCode: 2.5 }], { message: 'x', source: 'stream', streamErrorCode: 2 }],
    [['x', { streamErrorCode: NaN }], { message: 'x', source: 'stream', streamErrorCode: 0 }],
  ];
  for (const [args, want] of cases) {
    const error = new WebTransportError(...args);
    assert.ok(error instanceof DOMException);
    assert.equal(error.name, 'WebTransportError');
    assert.equal(error.code, 0);
    assert.deepEqual({ message: error.message, source: error.source, streamErrorCode: error.streamErrorCode }, want, JSON.stringify(args));
  }
  assert.throws(() => new WebTransportError('x', { source: 'peer' }), TypeError);
  assert.equal(Object.prototype.toString.call(new WebTransportError()), '[object WebTransportError]');
});

test('the constructor refuses URLs and options as the W3C text says', { skip }, () => {
  const { WebTransport } = pkg;
  const refused = [
    ['relative', {}, 'SyntaxError'],
    ['http://127.0.0.1:4433/', {}, 'SyntaxError'],
    ['https://127.0.0.1:4433/#part', {}, 'SyntaxError'],
    ['https://127.0.0.1:4433/#', {}, 'SyntaxError'], // an empty fragment is a fragment
    ['https://127.0.0.1:4433/', { allowPooling: true, serverCertificateHashes: [hash] }, 'NotSupportedError'],
    ['https://127.0.0.1:4433/', { protocols: ['a', 'a'] }, 'SyntaxError'],
    ['https://127.0.0.1:4433/', { protocols: [''] }, 'SyntaxError'],
    ['https://127.0.0.1:4433/', { protocols: ['caf\u00e9'] }, 'SyntaxError'],
    ['https://127.0.0.1:4433/', { protocols: ['x'.repeat(513)] }, 'SyntaxError'],
  ];
  for (const [url, options, name] of refused) {
    assert.throws(() => new WebTransport(url, options), (e) => e instanceof DOMException && e.name === name, `${url} ${JSON.stringify(options)}`);
  }
  const typeErrors = [
    { headers: { 'WT-Available-Protocols': '"a"' } },
    { headers: { 'bad name': 'x' } },
    { congestionControl: 'fast' },
    { anticipatedConcurrentIncomingBidirectionalStreams: 70000 },
    { anticipatedConcurrentIncomingUnidirectionalStreams: -1 },
    { datagramsReadableType: 'default' },
    { serverCertificateHashes: [{ algorithm: 'sha-256' }] },
    { serverCertificateHashes: [{ algorithm: 'sha-256', value: 'not bytes' }] },
    { serverCertificateHashes: 'not a sequence' },
  ];
  for (const options of typeErrors) {
    assert.throws(() => new WebTransport('https://127.0.0.1:4433/', options), TypeError, JSON.stringify(options));
  }
  assert.throws(() => new WebTransport(), TypeError);
});

test('a new WebTransport: pending attributes, the options it keeps, and what is reported', { skip }, async (t) => {
  const { WebTransport, WebTransportServer } = pkg;
  const { cert, key } = testCertificate();
  const server = new WebTransportServer({ host: '127.0.0.1', port: 0, cert, key });
  t.after(() => server.shutdown());
  await server.ready;
  // Every check below runs before the session is ready: the client closes it while connecting.
  const transport = new WebTransport(`https://127.0.0.1:${server.address.port}/`, {
    serverCertificateHashes: [hash],
    congestionControl: 'throughput',
    anticipatedConcurrentIncomingUnidirectionalStreams: 5,
  });
  assert.equal(transport.reliability, 'pending');
  assert.equal(transport.congestionControl, 'default'); // one congestion controller
  assert.equal(transport.anticipatedConcurrentIncomingUnidirectionalStreams, 5);
  assert.equal(transport.anticipatedConcurrentIncomingBidirectionalStreams, null);
  assert.throws(() => { transport.anticipatedConcurrentIncomingBidirectionalStreams = 1e6; }, TypeError);
  assert.equal(transport.protocol, '');
  assert.equal(transport.responseHeaders, null);
  assert.equal(WebTransport.supportsReliableOnly, false);
  assert.equal(transport.datagrams.maxDatagramSize > 0, true);
  assert.equal(transport.datagrams.incomingMaxAge, null);
  transport.datagrams.incomingMaxAge = 0; // 0 means none
  assert.equal(transport.datagrams.incomingMaxAge, null);
  assert.throws(() => { transport.datagrams.outgoingMaxAge = -1; }, RangeError);
  assert.throws(() => { transport.datagrams.outgoingMaxAge = NaN; }, RangeError);
  transport.datagrams.incomingMaxBufferedDatagrams = 0; // at least 1
  assert.equal(transport.datagrams.incomingMaxBufferedDatagrams, 1);
  await assert.rejects(transport.exportKeyingMaterial(new Uint8Array(256), new Uint8Array(0), 32), RangeError);
  await assert.rejects(transport.exportKeyingMaterial(new Uint8Array(0), new Uint8Array(0), 0), RangeError);
  await assert.rejects(transport.exportKeyingMaterial('label', new Uint8Array(0), 8), TypeError);
  // A close while connecting fails the session: ready and closed reject with a session error.
  transport.close();
  for (const promise of [transport.ready, transport.closed]) {
    await assert.rejects(promise, (e) => e.name === 'WebTransportError' && e.source === 'session');
  }
  assert.throws(() => transport.createSendGroup(), { name: 'InvalidStateError' });
  assert.throws(() => transport.datagrams.createWritable(), { name: 'InvalidStateError' });
  await assert.rejects(transport.createUnidirectionalStream(), { name: 'InvalidStateError' });
  await assert.rejects(transport.getStats(), { name: 'InvalidStateError' });
});
