'use strict';
// Run by debugging.test.js in a process of its own, with the debugging variables set (the module
// and GnuTLS read them when they load): one session, a stream each way, keying material, a close.
// Prints { client, server } with the keying material both ends exported, as hex.
const { sessionPair } = require('./native');

async function main() {
  const { clientSession, serverSession, server } = await sessionPair('/debug');
  const bi = await clientSession.openBi();
  const send = bi.takeSend();
  await send.write(Buffer.from('ping'));
  await send.finish();
  const accepted = await serverSession.acceptBi();
  await accepted.takeRecv().read(16);
  const [label, context] = [Buffer.from(process.argv[2]), Buffer.from(process.argv[3])];
  const client = await clientSession.exportKeyingMaterial(label, context, 32);
  const material = await serverSession.exportKeyingMaterial(label, context, 32);
  clientSession.close(0, 'done');
  await serverSession.closed();
  server.close();
  process.stdout.write(JSON.stringify({ client: client.toString('hex'), server: material.toString('hex') }));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
