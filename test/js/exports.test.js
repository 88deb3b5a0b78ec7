'use strict';
// The module's surface: exactly the exports (the error-source enumeration, the eight classes and
// setLogSink), their property attributes, and the refusal of `new` from scripts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { native, skip } = require('./support/native');

const CLASSES = {
  NapiClient: { statics: ['disableVerify', 'withCertificateHashes', 'withSystemRoots'], methods: ['connect'] },
  NapiServer: { statics: ['bind'], methods: ['accept', 'close', 'shutdown'], getters: ['localAddress'] },
  NapiRequest: {
    methods: ['ok', 'reject'],
    getters: ['authority', 'headers', 'origin', 'path', 'protocols', 'url'],
  },
  NapiSession: {
    methods: ['acceptBi', 'acceptUni', 'close', 'closed', 'draining', 'exportKeyingMaterial', 'maxDatagramSize',
      'openBi', 'openBiNow', 'openUni', 'openUniNow', 'recvDatagram', 'sendDatagram', 'stats', 'terminate'],
    getters: ['localAddress', 'protocol', 'remoteAddress', 'responseHeaders'],
  },
  NapiBiStream: { methods: ['takeRecv', 'takeSend'] },
  NapiSendStream: { methods: ['closed', 'finish', 'reset', 'setPriority', 'stats', 'write', 'writeAtomic'] },
  NapiSendClosed: { methods: ['wait'] },
  NapiRecvStream: { methods: ['read', 'stats', 'stop'] },
};

test('exports exactly NapiErrorSource, first, the eight classes and setLogSink', { skip }, () => {
  const keys = Object.keys(native);
  assert.equal(keys[0], 'NapiErrorSource');
  assert.deepEqual([...keys].sort(), ['NapiErrorSource', ...Object.keys(CLASSES), 'setLogSink'].sort());
  assert.equal(typeof native.setLogSink, 'function');
  assert.equal(native.setLogSink.name, 'setLogSink');
  for (const name of Object.keys(CLASSES)) {
    assert.equal(typeof native[name], 'function', name);
    assert.equal(native[name].name, name);
  }
});

test('NapiErrorSource is a plain string enumeration', { skip }, () => {
  const source = native.NapiErrorSource;
  assert.deepEqual(Object.keys(source), ['Stream', 'Session']);
  assert.equal(source.Stream, 'stream');
  assert.equal(source.Session, 'session');
  for (const key of ['Stream', 'Session']) {
    const d = Object.getOwnPropertyDescriptor(source, key);
    assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], key);
  }
});

test('members live where they should, with their attributes', { skip }, () => {
  for (const [name, shape] of Object.entries(CLASSES)) {
    const cls = native[name];
    const own = Object.getOwnPropertyNames(cls.prototype).filter((k) => k !== 'constructor').sort();
    assert.deepEqual(own, [...(shape.methods || []), ...(shape.getters || [])].sort(), name);
    for (const method of shape.methods || []) {
      const d = Object.getOwnPropertyDescriptor(cls.prototype, method);
      assert.equal(typeof d.value, 'function', `${name}.${method}`);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], `${name}.${method}`);
    }
    for (const getter of shape.getters || []) {
      const d = Object.getOwnPropertyDescriptor(cls.prototype, getter);
      assert.equal(typeof d.get, 'function', `${name}.${getter}`);
      assert.equal(d.set, undefined);
      assert.deepEqual([d.enumerable, d.configurable], [true, true], `${name}.${getter}`);
    }
    for (const method of shape.statics || []) {
      const d = Object.getOwnPropertyDescriptor(cls, method);
      assert.equal(typeof d.value, 'function', `${name}.${method}`);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], `${name}.${method}`);
    }
  }
});

test('no class can be constructed from a script', { skip }, () => {
  for (const name of Object.keys(CLASSES)) {
    assert.throws(() => new native[name](), (error) => {
      assert.ok(error instanceof Error);
      assert.equal(error.message, 'Class contains no `constructor`, can not new it!');
      assert.equal('code' in error, false, `${name}: no code`);
      return true;
    }, name);
  }
});
