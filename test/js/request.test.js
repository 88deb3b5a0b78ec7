'use strict';
// Who is calling, and what we answer: a request's fields as plain values, ok() with a protocol,
// a status and headers, reject() with headers, the checks of header fields at the call, the
// addresses of servers and sessions, and how a session ended.
const test = require('node:test');
const assert = require('node:assert/strict');
const { native, skip, testCertificate, endpoints } = require('./support/native');

async function rejectsWith(promise, message) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof Error);
    assert.equal(error.code, 'GenericFailure');
    if (message instanceof RegExp) assert.match(error.message, message);
    else assert.equal(error.message, message);
    return true;
  });
}

// `fn` throws at once (no Promise) an Error with `code` and `message`.
function throwsSync(fn, code, message) {
  let returned;
  assert.throws(() => { returned = fn(); }, (error) => {
    assert.equal(error.code, code);
    if (message instanceof RegExp) assert.match(error.message, message);
    else assert.equal(error.message, message);
    return true;
  });
  assert.equal(returned, undefined);
}

// The client's outcome, observed from the start so that an early rejection is handled.
const settled = (promise) => promise.then((value) => value, (error) => error);

// One request: the server's NapiRequest and the client's pending connect.
async function oneRequest(ends, path, options) {
  const accepted = ends.server.accept();
  const connecting = settled(ends.client.connect(`${ends.url}${path}`, options));
  return { request: await accepted, connecting };
}

test('a request shows its fields as plain values, before and after the answer', { skip }, async () => {
  const ends = await endpoints();
  const { request, connecting } = await oneRequest(ends, '/chat?room=1', {
    protocols: ['chat-v2', 'chat'],
    headers: [['Origin', 'https://example.org'], ['cookie', 'a=1']],
  });
  const authority = `127.0.0.1:${ends.port}`;
  const expected = [
    [':method', 'CONNECT'], [':scheme', 'https'], [':authority', authority], [':path', '/chat?room=1'],
    [':protocol', 'webtransport'], ['sec-webtransport-http3-draft02', '1'],
    ['wt-available-protocols', '"chat-v2", "chat"'], ['origin', 'https://example.org'], ['cookie', 'a=1'],
  ];
  const look = () => ({
    headers: request.headers, origin: request.origin, authority: request.authority,
    path: request.path, protocols: request.protocols,
  });
  const before = look();
  assert.deepEqual(before, {
    headers: expected, origin: 'https://example.org', authority, path: '/chat?room=1', protocols: ['chat-v2', 'chat'],
  });
  const session = await request.ok();
  assert.deepEqual(look(), before);
  // `url` keeps its contract: a Promise that rejects once the request is answered.
  await rejectsWith(request.url, 'request already consumed');
  (await connecting).close(0, '');
  await session.closed();
  ends.server.close();
});

test('a request without Origin has origin null', { skip }, async () => {
  const ends = await endpoints();
  const { request, connecting } = await oneRequest(ends, '/');
  assert.equal(request.origin, null);
  assert.deepEqual(request.protocols, []);
  await request.reject(403);
  assert.match((await connecting).message, /403 Forbidden/);
  ends.server.close();
});

test('ok() selects an offered protocol with a 2xx status and headers; the client sees them', { skip }, async () => {
  const ends = await endpoints();
  const { request, connecting } = await oneRequest(ends, '/p', {
    protocols: ['a', 'b'],
    headers: { 'x-client': 'hello' },
  });
  assert.deepEqual(request.headers.find(([name]) => name === 'x-client'), ['x-client', 'hello']);
  const serverSession = await request.ok({ protocol: 'b', status: 204, headers: { 'X-Server': 'there' } });
  const clientSession = await connecting;
  assert.ok(clientSession instanceof native.NapiSession, String(clientSession));
  assert.equal(clientSession.protocol, 'b');
  assert.equal(serverSession.protocol, 'b');
  const answer = [
    [':status', '204'], ['sec-webtransport-http3-draft', 'draft02'], ['wt-protocol', '"b"'], ['x-server', 'there'],
  ];
  assert.deepEqual(clientSession.responseHeaders, answer);
  assert.deepEqual(serverSession.responseHeaders, answer);
  // A session established by a 204 carries data like any other.
  const bi = await clientSession.openBi();
  assert.equal(await bi.takeSend().write(Buffer.from('hi')), null);
  const incoming = await serverSession.acceptBi();
  assert.deepEqual(await incoming.takeRecv().read(10), Buffer.from('hi'));
  clientSession.close(0, '');
  await serverSession.closed();
  ends.server.close();
});

test('a protocol the client did not offer is refused and the request stays unanswered', { skip }, async () => {
  const ends = await endpoints();
  const { request, connecting } = await oneRequest(ends, '/', { protocols: ['a'] });
  await rejectsWith(request.ok({ protocol: 'A' }), 'protocol "A" was not offered by the client (offered: "a")');
  const none = await oneRequest(ends, '/none');
  await rejectsWith(none.request.ok({ protocol: 'a' }), 'protocol "a" was not offered by the client (offered: none)');
  // Still unanswered: the script answers it now.
  assert.equal(await request.url, `${ends.url}/`);
  await request.reject(406);
  await none.request.reject(406);
  assert.match((await connecting).message, /406 Not Acceptable/);
  assert.match((await none.connecting).message, /406 Not Acceptable/);
  ends.server.close();
});

test('reject() refuses 2xx statuses without consuming the request, and sends headers', { skip }, async () => {
  const ends = await endpoints();
  const { request, connecting } = await oneRequest(ends, '/');
  for (const status of [200, 204, 299]) {
    await rejectsWith(request.reject(status), `reject() takes a status outside 200 to 299, not ${status}; use ok() to accept`);
  }
  assert.equal(await request.reject(429, [['retry-after', '5']]), undefined);
  assert.match((await connecting).message, /http error status: 429 Too Many Requests/);
  await rejectsWith(request.reject(200), 'request already consumed');
  ends.server.close();
});

test('header fields and ok() options are checked at the call', { skip }, async (t) => {
  const ends = await endpoints();
  t.after(() => ends.server.close());
  const { request, connecting } = await oneRequest(ends, '/');
  const calls = {
    connect: (headers) => ends.client.connect(`${ends.url}/`, { headers }),
    ok: (headers) => request.ok({ headers }),
    reject: (headers) => request.reject(404, headers),
  };
  // [call, headers, code, message]
  const cases = [
    ['connect', [[':path', '/x']], 'GenericFailure', 'pseudo-header field ":path" cannot be set'],
    ['ok', { ':status': '200' }, 'GenericFailure', 'pseudo-header field ":status" cannot be set'],
    ['connect', { 'bad name': 'x' }, 'GenericFailure', 'invalid header field name "bad name"'],
    ['reject', { '': 'x' }, 'GenericFailure', 'invalid header field name ""'],
    ['connect', { 'WT-Available-Protocols': '"a"' }, 'GenericFailure',
      'header field "wt-available-protocols" is set by the module (use `protocols`)'],
    ['connect', { 'sec-webtransport-http3-draft02': '1' }, 'GenericFailure',
      'header field "sec-webtransport-http3-draft02" is set by the module'],
    ['ok', { 'wt-protocol': '"a"' }, 'GenericFailure', 'header field "wt-protocol" is set by the module (use `protocol`)'],
    ['reject', { 'sec-webtransport-http3-draft': 'draft02' }, 'GenericFailure',
      'header field "sec-webtransport-http3-draft" is set by the module'],
    ['ok', { Connection: 'close' }, 'GenericFailure',
      'connection-specific header field "connection" is not allowed in HTTP/3'],
    ['connect', { te: 'gzip' }, 'GenericFailure', 'connection-specific header field "te" is not allowed in HTTP/3'],
    ['connect', { 'x-a': 'line\nbreak' }, 'GenericFailure', 'invalid value for header field "x-a"'],
    ['ok', { 'x-a': ' padded' }, 'GenericFailure', 'invalid value for header field "x-a"'],
    ['reject', { 'x-a': 'caf\u00e9' }, 'GenericFailure', 'invalid value for header field "x-a"'],
    ['connect', [['x-a', '1'], ['X-A', '2']], 'GenericFailure',
      'header field "x-a" is given twice (one value per name is sent)'],
    ['ok', 'x-a: 1', 'ObjectExpected', /^ok\(\) options\.headers: expected an array of \[name, value\] pairs or an object/],
    ['reject', [['x-a']], 'InvalidArg', 'headers: each entry must be a [name, value] pair of strings'],
    ['connect', { 'x-a': 1 }, 'StringExpected', /in NapiConnectOptions\.headers$/],
  ];
  for (const [call, headers, code, message] of cases) {
    await t.test(`${call} ${JSON.stringify(headers)}`, () => throwsSync(() => calls[call](headers), code, message));
  }
  await t.test('ok() statuses', () => {
    for (const status of [199, 300, 404, 200.5, NaN]) {
      throwsSync(() => request.ok({ status }), 'GenericFailure', /^ok\(\) takes a 2xx status \(200 to 299\), not /);
    }
    throwsSync(() => request.ok({ status: '200' }), 'NumberExpected', /ok\(\) options\.status/);
    throwsSync(() => request.ok({ protocol: 5 }), 'StringExpected', /ok\(\) options\.protocol$/);
    throwsSync(() => request.ok(7), 'ObjectExpected', /ok\(\) options/);
  });
  // Nothing above reached the request: undefined fields are absent, and it is answered now.
  const session = await request.ok({ protocol: undefined, headers: null, status: undefined });
  const client = await connecting;
  assert.deepEqual(client.responseHeaders.map(([name]) => name), [':status', 'sec-webtransport-http3-draft']);
  client.close(0, '');
  await session.closed();
});

test('a server bound to port 0 tells its port; sessions tell both addresses', { skip }, async (t) => {
  const { cert, key, hash } = testCertificate();
  const client = native.NapiClient.withCertificateHashes([hash]);
  for (const [bind, host, family] of [['127.0.0.1:0', '127.0.0.1', 'IPv4'], ['[::1]:0', '[::1]', 'IPv6']]) {
    await t.test(bind, async () => {
      const server = native.NapiServer.bind(bind, cert, key);
      const local = server.localAddress;
      assert.equal(local.family, family);
      assert.equal(local.address, host.replace(/[[\]]/g, ''));
      assert.ok(local.port > 0 && local.port < 65536);
      const accepted = server.accept();
      const connecting = client.connect(`https://${host}:${local.port}/`);
      const serverSession = await (await accepted).ok();
      const clientSession = await connecting;
      assert.deepEqual(serverSession.localAddress, local);
      assert.equal(clientSession.remoteAddress.port, local.port);
      // The client's socket is dual-stack on "[::]:0".
      assert.deepEqual(clientSession.localAddress, { address: '::', family: 'IPv6', port: clientSession.localAddress.port });
      assert.equal(serverSession.remoteAddress.port, clientSession.localAddress.port);
      assert.equal(serverSession.remoteAddress.family, family);
      clientSession.close(0, '');
      await serverSession.closed();
      server.close();
      assert.equal(server.localAddress, null);
    });
  }
});

test('terminate() ends a session at once; closed() tells how each side saw the end', { skip }, async () => {
  const ends = await endpoints();
  const { request, connecting } = await oneRequest(ends, '/');
  const serverSession = await request.ok();
  const clientSession = await connecting;
  const clientClosed = clientSession.closed();
  serverSession.terminate(4242);
  assert.deepEqual(await clientClosed, { closeCode: 4242, reason: '', how: 'failed' });
  assert.deepEqual(await serverSession.closed(), { closeCode: 0, reason: 'connection error: closed', how: 'local' });
  // Once ended, terminate and close change nothing.
  serverSession.terminate(1);
  serverSession.close(2, 'late');
  assert.deepEqual(await serverSession.closed(), { closeCode: 0, reason: 'connection error: closed', how: 'local' });
  ends.server.close();
});
