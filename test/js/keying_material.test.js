'use strict';
// NapiSession.exportKeyingMaterial: the same bytes at both ends of a session, other bytes for
// another label or context, and clear rejections for what the exporter does not take.
const test = require('node:test');
const assert = require('node:assert/strict');
const { skip, sessionPair } = require('./support/native');

test('both ends export the same keying material; labels and contexts separate it', { skip }, async (t) => {
  const { clientSession, serverSession, server } = await sessionPair();
  t.after(() => server.close());
  const exported = (session, label, context, length = 32) =>
    session.exportKeyingMaterial(Buffer.from(label), Buffer.from(context), length);

  const mine = await exported(clientSession, 'chat', 'room 1');
  assert.ok(Buffer.isBuffer(mine));
  assert.equal(mine.length, 32);
  assert.deepEqual(await exported(serverSession, 'chat', 'room 1'), mine);
  const others = await Promise.all([
    exported(clientSession, 'chat2', 'room 1'),
    exported(clientSession, 'chat', 'room 2'),
    exported(clientSession, 'chat', ''),
  ]);
  for (const other of others) assert.notDeepEqual(other, mine);
  assert.equal((await exported(serverSession, 'l', '', 1)).length, 1);
  assert.equal((await exported(serverSession, 'l'.repeat(255), 'c'.repeat(255), 4096)).length, 4096);

  for (const [label, context, length, message] of [
    ['', '', 32, 'keying material label must be 1 to 255 bytes'],
    ['l'.repeat(256), '', 32, 'keying material label must be 1 to 255 bytes'],
    ['l', 'c'.repeat(256), 32, 'keying material context must be at most 255 bytes'],
    ['l', '', 0, 'keying material length must be 1 to 4096'],
    ['l', '', 4097, 'keying material length must be 1 to 4096'],
  ]) {
    await assert.rejects(exported(clientSession, label, context, length), { code: 'GenericFailure', message });
  }
  // Argument types are checked before any Promise exists.
  assert.throws(() => clientSession.exportKeyingMaterial('chat', Buffer.alloc(0), 32), { code: 'InvalidArg' });
  assert.throws(() => clientSession.exportKeyingMaterial(Buffer.from('chat'), Buffer.alloc(0)), { code: 'NumberExpected' });

  clientSession.close(9, 'bye');
  await serverSession.closed();
  await assert.rejects(exported(serverSession, 'chat', 'room 1'),
    { code: 'GenericFailure', message: 'webtransport error: closed: code=9 reason=bye' });
});
