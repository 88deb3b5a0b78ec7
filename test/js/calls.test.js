'use strict';
// The call bridge as scripts see it: argument and receiver errors thrown synchronously with their
// statuses (before any Promise exists), conversions of options, and the shape of rejections.
const crypto = require('node:crypto');
const test = require('node:test');
const assert = require('node:assert/strict');
const { native, skip, testCertificate } = require('./support/native');

// Asserts that `fn` throws synchronously (returning no Promise) an Error with `code` and a message
// accepted by `message` (a string for equality, a RegExp, or a predicate).
function throwsSync(fn, code, message) {
  let returned;
  assert.throws(() => { returned = fn(); }, (error) => {
    assert.ok(error instanceof Error);
    assert.equal(error.code, code);
    if (typeof message === 'string') assert.equal(error.message, message);
    else if (message instanceof RegExp) assert.match(error.message, message);
    else if (message) assert.ok(message(error.message), error.message);
    return true;
  });
  assert.equal(returned, undefined);
}

test('receiver checks', { skip }, async (t) => {
  const client = native.NapiClient.disableVerify();
  const { NapiRecvStream, NapiRequest, NapiSession } = native;
  const urlGetter = Object.getOwnPropertyDescriptor(NapiRequest.prototype, 'url').get;
  const protocolGetter = Object.getOwnPropertyDescriptor(NapiSession.prototype, 'protocol').get;
  const cases = [
    ['plain object as NapiRecvStream', () => NapiRecvStream.prototype.read.call({}, 10), 'InvalidArg',
      (m) => m.includes('NapiRecvStream')],
    ['another class as NapiRecvStream', () => NapiRecvStream.prototype.read.call(client, 10), 'InvalidArg',
      'Value is not an instance of class `NapiRecvStream`'],
    ['asynchronous getter on a plain object', () => urlGetter.call({}), 'InvalidArg',
      (m) => m.includes('NapiRequest')],
    ['synchronous getter on another class', () => protocolGetter.call(client), 'InvalidArg',
      'Value is not an instance of class `NapiSession`'],
    ['instance method without a receiver', () => NapiSession.prototype.maxDatagramSize.call(undefined),
      'InvalidArg', (m) => m.includes('NapiSession')],
  ];
  for (const [name, fn, code, message] of cases) {
    await t.test(name, () => throwsSync(fn, code, message));
  }
});

test('argument conversions fail with the status of their Node-API call', { skip }, async (t) => {
  const { NapiClient, NapiRecvStream, NapiSendStream, NapiSession, NapiRequest, NapiServer } = native;
  const client = NapiClient.disableVerify();
  const buffer = Buffer.from('x');
  const cases = [
    // Arguments are converted before the receiver is looked at.
    ['string for uint32', () => NapiRecvStream.prototype.read.call({}, '10'), 'NumberExpected'],
    ['missing uint32', () => NapiRecvStream.prototype.read.call({}), 'NumberExpected'],
    ['string for int32', () => NapiSendStream.prototype.setPriority.call({}, 'high'), 'NumberExpected'],
    ['string for Buffer', () => NapiSendStream.prototype.write.call({}, 'abc'), 'InvalidArg'],
    ['number for string', () => NapiSession.prototype.close.call({}, 1, 2), 'StringExpected'],
    ['first bad argument wins', () => NapiSession.prototype.close.call({}, 'one', 2), 'NumberExpected'],
    ['non-array for array', () => NapiClient.withCertificateHashes('hash'), 'ArrayExpected'],
    ['bad array element', () => NapiClient.withCertificateHashes([buffer, 1]), 'InvalidArg'],
    ['static factory string', () => NapiServer.bind(1, buffer, buffer), 'StringExpected'],
    ['static factory Buffer', () => NapiServer.bind('127.0.0.1:1', 'pem', buffer), 'InvalidArg'],
    ['connect url', () => client.connect(1), 'StringExpected'],
    ['connect protocols not an array', () => client.connect('https://h/', { protocols: 'h3' }), 'ArrayExpected',
      (m) => m.endsWith(' on NapiConnectOptions.protocols')],
    ['connect protocol not a string', () => client.connect('https://h/', { protocols: ['a', 2] }),
      'StringExpected', (m) => m.endsWith(' on NapiConnectOptions.protocols')],
  ];
  for (const [name, fn, code, message] of cases) {
    await t.test(name, () => throwsSync(fn, code, message ?? ((m) => m.length > 0)));
  }
  await t.test('messages name the received and the expected type', () => {
    throwsSync(() => NapiRecvStream.prototype.read.call({}, '10'), 'NumberExpected',
      (m) => m.includes('string') && m.includes('uint32'));
  });
});

// A number of the right type that is not an integer in the argument's range used to wrap silently
// (read(0) resolved empty Buffers forever, a code of 2**32 reached the peer as 0, -1 as 4294967295).
test('numbers that are not integers in range throw a RangeError naming the argument and the range', { skip },
  async (t) => {
    const { NapiRecvStream, NapiSendStream, NapiSession, NapiRequest } = native;
    const members = {
      'read(maxSize)': [(v) => NapiRecvStream.prototype.read.call({}, v), 'maxSize', '1 to 4294967295'],
      'stop(code)': [(v) => NapiRecvStream.prototype.stop.call({}, v), 'code', '0 to 4294967295'],
      'reset(code)': [(v) => NapiSendStream.prototype.reset.call({}, v), 'code', '0 to 4294967295'],
      'close(code)': [(v) => NapiSession.prototype.close.call({}, v, ''), 'code', '0 to 4294967295'],
      'setPriority(priority)': [(v) => NapiSendStream.prototype.setPriority.call({}, v), 'priority',
        '-2147483648 to 2147483647'],
      'reject(status)': [(v) => NapiRequest.prototype.reject.call({}, v), 'status', '0 to 65535'],
    };
    const refused = {
      'read(maxSize)': [0, -0.5, 1.5, NaN, Infinity, 2 ** 32, -1],
      'stop(code)': [-1, 2 ** 32, 2 ** 53, NaN, -Infinity, 0.5],
      'reset(code)': [-1, 2 ** 32, 2 ** 53, NaN, Infinity],
      'close(code)': [-1, 2 ** 32, 2 ** 53, NaN, 7.5],
      'setPriority(priority)': [2 ** 31, -(2 ** 31) - 1, NaN, 0.5],
      'reject(status)': [70000, -1, 404.5, NaN],
    };
    // The extremes of each range pass the conversion and reach the receiver check.
    const accepted = {
      'read(maxSize)': [1, 2 ** 32 - 1],
      'stop(code)': [0, 2 ** 32 - 1, -0],
      'reset(code)': [0, 2 ** 32 - 1],
      'close(code)': [0, 2 ** 32 - 1],
      'setPriority(priority)': [-(2 ** 31), 2 ** 31 - 1],
      'reject(status)': [0, 65535],
    };
    for (const [member, [call, name, range]] of Object.entries(members)) {
      await t.test(member, () => {
        for (const value of refused[member]) {
          throwsSync(() => call(value), 'GenericFailure',
            `${name} must be an integer from ${range}, received ${String(value)}`);
          assert.throws(() => call(value), RangeError);
        }
        for (const value of accepted[member]) throwsSync(() => call(value), 'InvalidArg', /receiver|instance/);
      });
    }
  });

test('withCertificateHashes refuses a hash that is not 32 bytes', { skip }, () => {
  for (const size of [0, 20, 31, 33, 48]) {
    throwsSync(() => native.NapiClient.withCertificateHashes([Buffer.alloc(32), Buffer.alloc(size)]), 'GenericFailure',
      `hashes[1] must be a 32-byte SHA-256 digest of the certificate's DER bytes, received ${size} bytes`);
    assert.throws(() => native.NapiClient.withCertificateHashes([Buffer.alloc(size)]), RangeError);
  }
  assert.ok(native.NapiClient.withCertificateHashes([Buffer.alloc(32)]) instanceof native.NapiClient);
});

test('rejections are Errors with code GenericFailure and the native text', { skip }, async () => {
  const client = native.NapiClient.disableVerify();
  for (const options of [undefined, null, {}, { protocols: undefined }, { protocols: ['a'] }]) {
    const promise = client.connect('no-scheme', options);
    assert.ok(promise instanceof Promise);
    await assert.rejects(promise, (error) => {
      assert.ok(error instanceof Error);
      assert.equal(error.code, 'GenericFailure');
      assert.equal(error.message, 'relative URL without a base');
      return true;
    });
  }
});

test('many calls in flight settle each with its own outcome', { skip }, async () => {
  const client = native.NapiClient.disableVerify();
  const inputs = ['no-scheme', 'https://[::1', 'https://h:99999/', 'https://exa mple.com/'];
  const outcomes = await Promise.allSettled(
    Array.from({ length: 200 }, (_, i) => client.connect(inputs[i % inputs.length])));
  const expected = ['relative URL without a base', 'invalid IPv6 address', 'invalid port number',
    'invalid domain character'];
  outcomes.forEach((o, i) => {
    assert.equal(o.status, 'rejected');
    assert.equal(o.reason.message, expected[i % expected.length]);
  });
});

test('NapiServer.bind checks certificate, key and address in that order', { skip }, async (t) => {
  const { cert, key } = testCertificate();
  const bad = Buffer.from('-----BEGIN CERTIFICATE-----\nnot base64 !!\n-----END CERTIFICATE-----\n');
  const badKey = Buffer.from('-----BEGIN PRIVATE KEY-----\n%%%%\n-----END PRIVATE KEY-----\n');
  const derCert = new crypto.X509Certificate(cert).raw;
  const derKey = crypto.createPrivateKey(key).export({ format: 'der', type: 'pkcs8' });
  const encryptedKey = Buffer.from(crypto.createPrivateKey(key).export(
    { format: 'pem', type: 'pkcs8', cipher: 'aes-256-cbc', passphrase: 'secret' }));
  const cases = [
    ['host name', ['localhost:4433', cert, key], 'invalid socket address syntax'],
    ['no port', ['127.0.0.1', cert, key], 'invalid socket address syntax'],
    ['certificate first', ['nonsense', bad, key], (m) => m.startsWith('invalid certificate PEM: ')],
    ['malformed key', ['127.0.0.1:0', cert, badKey], (m) => m.startsWith('invalid private key PEM: ')],
    ['key Buffer holds a certificate', ['127.0.0.1:0', cert, cert],
      'no private key found in PEM: its sections are labelled CERTIFICATE, and a key is labelled PRIVATE KEY, ' +
      'RSA PRIVATE KEY or EC PRIVATE KEY'],
    ['empty key Buffer', ['127.0.0.1:0', cert, Buffer.alloc(0)], 'no private key found in PEM: the key Buffer is empty'],
    ['encrypted key', ['127.0.0.1:0', cert, encryptedKey],
      'no private key found in PEM: the key is encrypted (ENCRYPTED PRIVATE KEY); give it unencrypted, for ' +
      'example as `openssl pkey -in key.pem -out plain.pem` writes it'],
    ['DER key', ['127.0.0.1:0', cert, derKey], (m) => m.startsWith('no private key found in PEM: the key Buffer ' +
      'holds no PEM section (DER bytes?)')],
    // A missing certificate is found after the address, where the server would be built.
    ['empty certificate Buffer', ['127.0.0.1:0', Buffer.alloc(0), key],
      'no certificate found in PEM: the certificate Buffer is empty'],
    ['DER certificate', ['127.0.0.1:0', derCert, key], (m) => m.startsWith('no certificate found in PEM: the ' +
      'certificate Buffer holds no PEM section (DER bytes?); convert a DER certificate with `openssl x509')],
    ['key Buffer as the certificate', ['127.0.0.1:0', key, key],
      'no certificate found in PEM: its sections are labelled PRIVATE KEY, and the chain needs at least one ' +
      'labelled CERTIFICATE'],
    ['address before a missing certificate', ['nonsense', Buffer.alloc(0), key], 'invalid socket address syntax'],
  ];
  for (const [name, args, message] of cases) {
    await t.test(name, () => throwsSync(() => native.NapiServer.bind(...args), 'GenericFailure', message));
  }
  for (const address of ['[::]:0', '127.0.0.1:0']) {
    await t.test(`accepts ${address}`, async () => {
      const server = native.NapiServer.bind(address, cert, key);
      server.close();
      assert.equal(await server.accept(), null);
      server.close();
      assert.equal(await server.accept(), null);
    });
  }
});
