// The code the page (index.html) and the Node client (client.mjs) share: it uses the W3C
// WebTransport API alone, so it runs unchanged in a browser and in Node. Each caller passes its
// WebTransport (the browser's own, or this package's) and a `log` for what happens.

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export function hexToBytes(hex) {
  return Uint8Array.from(hex.match(/../g), (h) => parseInt(h, 16));
}

// Opens a session to the echo server, pinned to the certificate's SHA-256 (hex), and logs every
// datagram that comes back. Resolves the transport once it is ready.
export async function open(WebTransport, url, hash, log) {
  const transport = new WebTransport(url, {
    serverCertificateHashes: [{ algorithm: 'sha-256', value: hexToBytes(hash) }],
  });
  transport.closed.then(
    (info) => log(`session closed: code ${info.closeCode}, reason "${info.reason}"`),
    (e) => log(`session failed: ${e.message}`));
  await transport.ready;
  log(`session ready: ${url}`);
  (async () => {
    for await (const datagram of transport.datagrams.readable) log(`datagram back: ${decoder.decode(datagram)}`);
  })().catch(() => {});
  return transport;
}

// Echoes `text` on a bidirectional stream (the server answers once the stream is finished), then
// sends it as a datagram.
export async function send(transport, text, log) {
  const stream = await transport.createBidirectionalStream();
  const writer = stream.writable.getWriter();
  await writer.write(encoder.encode(text));
  await writer.close();
  let echoed = '';
  for await (const chunk of stream.readable) echoed += decoder.decode(chunk, { stream: true });
  log(`stream echo: ${echoed}`);
  const datagrams = transport.datagrams.writable.getWriter();
  await datagrams.write(encoder.encode(text));
  datagrams.releaseLock();
}

export function close(transport) {
  transport.close({ closeCode: 1, reason: 'user closed' });
}
