// Scenarios written against the W3C WebTransport API alone, run unchanged in Node (this
// package's WebTransport), in headless Chromium and in headless Firefox, against the server of
// w3c_server.mjs. Each takes { WebTransport, WebTransportError, base, hash } (base
// "https://127.0.0.1:PORT", hash the certificate's SHA-256 in hex) and resolves with a plain
// object of what it saw; none decides pass or fail, so every runner's report says the same things
// and w3c.test.js compares them.

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function hexToBytes(hex) {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.substr(i * 2, 2), 16);
  return out;
}

function connect(ctx, path, options = {}) {
  return new ctx.WebTransport(ctx.base + path, {
    ...options,
    serverCertificateHashes: [{ algorithm: 'sha-256', value: hexToBytes(ctx.hash) }],
  });
}

async function open(ctx, path, options) {
  const transport = connect(ctx, path, options);
  await transport.ready;
  return transport;
}

// An error as a plain object.
function describe(error) {
  if (!error) return null;
  return { name: error.name, source: error.source ?? null, streamErrorCode: error.streamErrorCode ?? null };
}

// A WebTransportError with a stream error code: the one-dictionary constructor that Chromium and
// Firefox ship, else the W3C one, (message, options).
function streamError(ctx, code) {
  try {
    const error = new ctx.WebTransportError({ message: 'scenario', streamErrorCode: code });
    if (error.streamErrorCode === code) return error;
  } catch {
    // a constructor that takes a message first
  }
  return new ctx.WebTransportError('scenario', { streamErrorCode: code });
}

// A pattern of `size` bytes that shows a misplaced byte.
function pattern(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >> 8)) & 0xff;
  return bytes;
}

function same(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Reads a byte stream to its end with a BYOB reader into one buffer of `size` bytes, `chunk`
// bytes at a time (the view's buffer is handed back each read).
async function readByob(readable, size, chunk) {
  const reader = readable.getReader({ mode: 'byob' });
  let buffer = new ArrayBuffer(size + chunk);
  let offset = 0;
  for (;;) {
    const { value, done } = await reader.read(new Uint8Array(buffer, offset, Math.min(chunk, buffer.byteLength - offset)));
    buffer = value.buffer; // the view's buffer comes back transferred, at the end too
    if (done) break;
    offset += value.byteLength;
    if (offset === buffer.byteLength) throw new Error('more bytes than expected');
  }
  return new Uint8Array(buffer, 0, offset);
}

async function readText(readable) {
  let text = '';
  for await (const chunk of readable) text += decoder.decode(chunk, { stream: true });
  return text;
}

async function writeAll(writable, bytes, { close = true, step = 16384 } = {}) {
  const writer = writable.getWriter();
  for (let at = 0; at < bytes.length; at += step) await writer.write(bytes.subarray(at, at + step));
  if (close) await writer.close();
  else writer.releaseLock();
}

// Opens a bidirectional stream and sends one command line of w3c_server.mjs.
async function command(transport, line) {
  const bi = await transport.createBidirectionalStream();
  const writer = bi.writable.getWriter();
  await writer.write(encoder.encode(`${line}\n`));
  writer.releaseLock();
  return bi;
}

async function reply(transport, line) {
  const bi = await command(transport, line);
  await bi.writable.close();
  return readText(bi.readable);
}

// The first `length` bytes `reader` gives, as text (what follows them is read and left out).
async function readBytes(reader, length) {
  let text = '';
  while (text.length < length) {
    const { value, done } = await reader.read();
    if (done) break;
    text += decoder.decode(value);
  }
  return text.slice(0, length);
}

async function firstOf(readable) {
  const reader = readable.getReader();
  const { value } = await reader.read();
  reader.releaseLock();
  return value;
}

export const scenarios = {
  // 200 KiB through a bidirectional stream and back, read with a BYOB reader.
  async echoBidirectional(ctx) {
    const transport = await open(ctx, '/echo');
    const bi = await command(transport, 'echo');
    const sent = pattern(200 * 1024);
    const [, received] = await Promise.all([writeAll(bi.writable, sent), readByob(bi.readable, sent.length, 4096)]);
    transport.close();
    return { received: received.length, same: same(received, sent) };
  },

  // 100 KiB on a unidirectional stream; the server's answer, on its own stream, read with BYOB.
  async echoUnidirectional(ctx) {
    const transport = await open(ctx, '/echo');
    const sent = pattern(100 * 1024);
    await writeAll(await transport.createUnidirectionalStream(), sent);
    const received = await readByob(await firstOf(transport.incomingUnidirectionalStreams), sent.length, 8192);
    transport.close();
    return { received: received.length, same: same(received, sent) };
  },

  // Streams the server opens: a bidirectional one (read its greeting, write, read the echo) and
  // a unidirectional one.
  async serverStreams(ctx) {
    const transport = await open(ctx, '/echo');
    const okBi = await reply(transport, 'open-bi hello from the server');
    const bi = await firstOf(transport.incomingBidirectionalStreams);
    const reader = bi.readable.getReader();
    const greeting = await readBytes(reader, 'hello from the server'.length);
    const writer = bi.writable.getWriter();
    await writer.write(encoder.encode(' and back'));
    await writer.close();
    const echoed = await readBytes(reader, ' and back'.length);
    const okUni = await reply(transport, 'open-uni hello on a uni stream');
    const uni = await readText(await firstOf(transport.incomingUnidirectionalStreams));
    transport.close();
    return { okBi, greeting, echoed, okUni, uni };
  },

  // The server resets its side with each code: the read fails with it.
  async serverReset(ctx) {
    const transport = await open(ctx, '/echo');
    const seen = {};
    for (const code of [0, 7, 4294967295]) {
      const bi = await command(transport, `reset ${code}`);
      seen[code] = await readText(bi.readable).then(() => 'finished', describe);
    }
    transport.close();
    return seen;
  },

  // The server stops the client's side with each code: writing fails with it.
  async serverStop(ctx) {
    const transport = await open(ctx, '/echo');
    const seen = {};
    for (const code of [0, 9, 4294967295]) {
      const bi = await command(transport, `stop ${code}`);
      const answer = await readText(bi.readable).catch(describe);
      const writer = bi.writable.getWriter();
      let error = null;
      try {
        for (let i = 0; i < 10000; i++) await writer.write(new Uint8Array(1024));
      } catch (e) {
        error = describe(e);
      }
      seen[code] = { answer, error, closed: await writer.closed.then(() => 'closed', describe) };
    }
    transport.close();
    return seen;
  },

  // The client resets its side with each code (Chromium sends codes up to 255 only).
  async clientReset(ctx) {
    const transport = await open(ctx, '/echo');
    const seen = {};
    for (const code of [0, 5, 255]) {
      const bi = await command(transport, 'expect-reset');
      const reader = bi.readable.getReader();
      const ready = await readBytes(reader, 'ready\n'.length);
      await bi.writable.abort(streamError(ctx, code));
      seen[code] = { ready, outcome: await readBytes(reader, `reset ${code}\n`.length) };
    }
    transport.close();
    return seen;
  },

  // The client stops the server's side with each code; the server reports on a stream of its own.
  async clientStop(ctx) {
    const transport = await open(ctx, '/echo');
    const seen = {};
    const incoming = transport.incomingUnidirectionalStreams.getReader();
    for (const code of [0, 3, 255]) {
      const bi = await command(transport, 'expect-stop');
      const reader = bi.readable.getReader();
      const ready = await readBytes(reader, 'ready\n'.length);
      await reader.cancel(streamError(ctx, code));
      seen[code] = { ready, outcome: await readText((await incoming.read()).value) };
    }
    transport.close();
    return seen;
  },

  // Datagrams sent are echoed. Datagrams may be lost (Chromium loses some sent right after ready),
  // so each one not yet echoed is sent again every 100 ms until all came back.
  async datagrams(ctx) {
    const transport = await open(ctx, '/echo');
    const writer = transport.datagrams.writable.getWriter();
    const reader = transport.datagrams.readable.getReader();
    const wanted = ['datagram 0', 'datagram 1', 'datagram 2', 'datagram 3', 'datagram 4'];
    const echoed = new Set();
    let resend;
    const send = async () => {
      for (const text of wanted) if (!echoed.has(text)) await writer.write(encoder.encode(text));
      resend = setTimeout(send, 100);
    };
    await send();
    while (echoed.size < wanted.length) echoed.add(decoder.decode((await reader.read()).value));
    clearTimeout(resend);
    const fits = transport.datagrams.maxDatagramSize > 1000;
    transport.close();
    return { echoed: [...echoed].sort(), fits };
  },

  // With room for one datagram, a burst the client does not read is mostly dropped: after the
  // burst and a marker, at most the last few reach the reader before the marker.
  async datagramDrops(ctx) {
    const transport = await open(ctx, '/echo');
    let maxBuffered;
    try {
      transport.datagrams.incomingMaxBufferedDatagrams = 1;
      maxBuffered = transport.datagrams.incomingMaxBufferedDatagrams;
    } catch (error) {
      maxBuffered = error.name;
    }
    const sent = await reply(transport, 'burst 200');
    await reply(transport, 'marker');
    const reader = transport.datagrams.readable.getReader();
    let beforeMarker = 0;
    for (;;) {
      const text = decoder.decode((await reader.read()).value);
      if (text === 'marker') break;
      beforeMarker++;
    }
    const stats = typeof transport.getStats === 'function' ? await transport.getStats().catch(() => null) : null;
    transport.close();
    return {
      sent,
      maxBuffered,
      mostDropped: beforeMarker < 20,
      droppedCounted: typeof stats?.datagrams?.droppedIncoming === 'number' ? stats.datagrams.droppedIncoming > 0 : null,
    };
  },

  // The client closes with a code and a reason: its own closed resolves with them, and so does the
  // server's.
  async closeFromClient(ctx) {
    const id = Math.random().toString(36).slice(2);
    const transport = await open(ctx, `/close?id=${id}`);
    const bi = await command(transport, 'echo');
    const reader = bi.readable.getReader();
    transport.close({ closeCode: 43, reason: 'client says bye' });
    const closed = await transport.closed;
    const read = await reader.read().then(() => 'resolved', describe);
    const reporter = await open(ctx, '/echo');
    const server = JSON.parse(await reply(reporter, `report ${id}`));
    reporter.close();
    return { closed, read, server };
  },

  // The server closes with a code and a reason: closed resolves with them, and a pending read fails
  // with a session error.
  async closeFromServer(ctx) {
    const transport = await open(ctx, '/echo');
    const bi = await command(transport, 'echo');
    const reader = bi.readable.getReader();
    const pending = reader.read().then(() => 'resolved', describe);
    await command(transport, 'close 42 server says bye');
    const closed = await transport.closed.catch(describe);
    return { closed, read: await pending };
  },

  // A session the server closes at once with code 0 and no reason.
  async closeDropped(ctx) {
    const transport = await open(ctx, '/drop');
    return { closed: await transport.closed.catch(describe) };
  },

  // Offered protocols and request headers reach the server; its choice and its response header
  // reach the client.
  async protocolAndHeaders(ctx) {
    const transport = await open(ctx, '/protocol', {
      protocols: ['first-protocol', 'second-protocol'],
      headers: { 'x-client': 'hello' },
    });
    const request = JSON.parse(await reply(transport, 'request'));
    const result = {
      protocol: transport.protocol ?? null,
      responseHeader: transport.responseHeaders?.get('x-server') ?? null,
      serverSaw: { headers: request.headers, protocols: request.protocols, origin: request.origin !== null },
    };
    transport.close();
    return result;
  },

  // A refused request fails ready and closed with a session error.
  async rejected(ctx) {
    const transport = connect(ctx, '/reject');
    const [ready, closed] = await Promise.all([transport.ready.then(() => 'resolved', describe), transport.closed.then(() => 'resolved', describe)]);
    return { ready, closed };
  },

  // Errors a script makes: bad URLs throw SyntaxError; a session closed refuses new streams with
  // InvalidStateError, and close() twice does nothing; a chunk that is not bytes is a TypeError.
  async errors(ctx) {
    const thrown = (make) => { try { make(); return 'no error'; } catch (e) { return e.name; } };
    const port = new URL(ctx.base).port;
    const urls = {
      http: thrown(() => new ctx.WebTransport(`http://127.0.0.1:${port}/`)),
      fragment: thrown(() => new ctx.WebTransport(`https://127.0.0.1:${port}/#part`)),
      invalid: thrown(() => new ctx.WebTransport('https://[::1')),
    };
    const transport = await open(ctx, '/echo');
    const bi = await command(transport, 'echo');
    const writer = bi.writable.getWriter();
    const notBytes = await writer.write('text').then(() => 'resolved', (e) => e.name);
    transport.close();
    transport.close({ closeCode: 1 });
    const afterClose = await transport.createBidirectionalStream().then(() => 'resolved', (e) => e.name);
    const closed = await transport.closed;
    return { urls, notBytes, afterClose, closed };
  },
};
