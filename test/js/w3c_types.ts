// Compiled by w3c_types.test.js with `tsc --strict --noEmit`: the W3C API and the server as a
// script uses them, typed by index.d.ts. Never run.
import {
  WebTransport, WebTransportError, WebTransportServer, WebTransportSendStream, WebTransportReceiveStream,
  WebTransportBidirectionalStream, WebTransportSessionRequest, NapiClient,
} from 'webtransport-native';

async function client(hash: Uint8Array): Promise<number> {
  const transport = new WebTransport('https://127.0.0.1:4433/echo', {
    serverCertificateHashes: [{ algorithm: 'sha-256', value: hash }],
    protocols: ['chat'],
    headers: { 'x-token': 'abc' },
    congestionControl: 'low-latency',
    datagramsReadableType: 'bytes',
    rejectUnauthorized: true,
  });
  await transport.ready;
  const protocol: string = transport.protocol;
  const headers: Headers | null = transport.responseHeaders;
  const bi: WebTransportBidirectionalStream = await transport.createBidirectionalStream({ sendOrder: 2, sendGroup: transport.createSendGroup() });
  const writer = bi.writable.getWriter();
  await writer.atomicWrite(new Uint8Array([1, 2, 3]));
  writer.commit();
  await writer.close();
  const reader = bi.readable.getReader({ mode: 'byob' });
  const { value } = await reader.read(new Uint8Array(16));
  const uni: WebTransportSendStream = await transport.createUnidirectionalStream({ waitUntilAvailable: true });
  await uni.abort(new WebTransportError('stop', { streamErrorCode: 7 }));
  for await (const incoming of transport.incomingUnidirectionalStreams) {
    const stream: WebTransportReceiveStream = incoming;
    await stream.cancel(new WebTransportError({ message: 'no', streamErrorCode: 3 }));
  }
  transport.datagrams.incomingMaxAge = 100;
  transport.datagrams.outgoingMaxBufferedDatagrams = 4;
  await transport.datagrams.createWritable({ sendOrder: 1 }).getWriter().write(new Uint8Array(8));
  const stats = await transport.getStats();
  const dropped: number | undefined = stats.datagrams.droppedIncoming;
  const keys: Uint8Array = await transport.exportKeyingMaterial(new Uint8Array(1), new Uint8Array(0), 32);
  transport.close({ closeCode: 1, reason: `${protocol} ${headers?.get('x') ?? ''} ${value?.byteLength} ${keys.length} ${dropped}` });
  const info = await transport.closed;
  try {
    await transport.ready;
  } catch (error: unknown) {
    if (error instanceof WebTransportError && error.source === 'session') return error.streamErrorCode ?? -1;
  }
  return info.closeCode ?? 0;
}

async function server(cert: Buffer, key: string): Promise<void> {
  const wts = new WebTransportServer({ host: '127.0.0.1', port: 0, cert, key });
  await wts.ready;
  const port: number | undefined = wts.address?.port;
  for await (const request of wts) {
    const r: WebTransportSessionRequest = request;
    if (r.url.endsWith('/no')) {
      await r.reject(404, { 'x-why': 'no' });
      continue;
    }
    const session: WebTransport = await r.accept({ protocol: r.protocols[0], headers: [['x-server', String(port)]] });
    session.closed.then((info: { reason?: string }) => info.reason, (error: unknown) => error);
  }
  await wts.shutdown({ graceMs: 100, closeCode: 0, reason: 'bye' });
  await wts.close();
  NapiClient.disableVerify();
}

export { client, server };
