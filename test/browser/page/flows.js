// The interop flows, run in the browser against a server that speaks the
// command protocol of the interop server (test/browser/command.h). Each flow
// takes { base, hash } (base: "https://127.0.0.1:PORT", hash: the certificate's
// SHA-256 in hex) and resolves with a plain object the test checks; none of them
// decides pass or fail itself, so a report always says what the browser saw.

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function hexToBytes(hex) {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.substr(i * 2, 2), 16);
  return out;
}

export function connect({ base, hash }, path, options = {}) {
  return new WebTransport(base + path, {
    serverCertificateHashes: [{ algorithm: 'sha-256', value: hexToBytes(hash) }],
    ...options,
  });
}

async function open({ base, hash }, path) {
  const transport = connect({ base, hash }, path);
  await transport.ready;
  return transport;
}

// An error as a plain object: what the page saw when something failed.
function describe(e) {
  if (!e) return null;
  return {
    name: e.name,
    message: e.message,
    source: e.source ?? null,
    streamErrorCode: e.streamErrorCode ?? null,
  };
}

function concat(chunks) {
  const size = chunks.reduce((n, c) => n + c.byteLength, 0);
  const out = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.byteLength;
  }
  return out;
}

async function readAll(readable) {
  const reader = readable.getReader();
  const chunks = [];
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return concat(chunks);
    chunks.push(value);
  }
}

// Reads until `count` bytes arrived (or the end); returns them and the reader.
async function readBytes(reader, count) {
  const chunks = [];
  let size = 0;
  while (size < count) {
    const { value, done } = await reader.read();
    if (done) break;
    chunks.push(value);
    size += value.byteLength;
  }
  return concat(chunks);
}

async function writeText(writable, text, { close = true } = {}) {
  const writer = writable.getWriter();
  await writer.write(encoder.encode(text));
  if (close) await writer.close();
  else writer.releaseLock();
}

// Opens a bidirectional stream, sends `command` and returns the stream; with
// `finish`, the page's side ends right after the command.
async function command(transport, line, { finish = false } = {}) {
  const stream = await transport.createBidirectionalStream();
  const writer = stream.writable.getWriter();
  const write = writer.write(encoder.encode(line + '\n'));
  if (finish) await writer.close();
  else await write;
  writer.releaseLock();
  return stream;
}

// A WebTransportError carrying a stream error code. Chromium's constructor
// takes one dictionary; the current W3C text takes (message, options).
function streamError(message, streamErrorCode) {
  try {
    return new WebTransportError({ message, streamErrorCode });
  } catch {
    return new WebTransportError(message, { streamErrorCode });
  }
}

async function nextStream(readable) {
  const reader = readable.getReader();
  const { value } = await reader.read();
  reader.releaseLock();
  return value;
}

// The byte at `offset` of the big echo's payload: cheap to recompute, and no
// run of it repeats at a stream-chunk period.
function pattern(offset) {
  return ((offset * 31) ^ (offset >>> 8) ^ (offset >>> 16)) & 0xff;
}

async function closeQuietly(transport) {
  try {
    transport.close();
    await transport.closed;
  } catch {}
}

export const flows = {
  // The session becomes ready; the server answers the URL it saw.
  async ready(target) {
    const transport = await open(target, '/ready/path?query=1');
    const stream = await command(transport, 'url', { finish: true });
    const url = decoder.decode(await readAll(stream.readable));
    await closeQuietly(transport);
    return { url };
  },

  // The page offers application protocols; the server picks one (W3C WebTransport `protocols`).
  async protocol(target, { offer }) {
    const transport = connect(target, '/protocol', { protocols: offer });
    await transport.ready;
    const { protocol } = transport;
    await closeQuietly(transport);
    return { protocol };
  },

  // One browser stream of `size` bytes echoed, compared byte for byte.
  async echoBig(target, { size = 16 << 20, chunk = 64 << 10 } = {}) {
    const transport = await open(target, '/echo-big');
    const stream = await command(transport, 'echo');
    const write = (async () => {
      const writer = stream.writable.getWriter();
      for (let at = 0; at < size; at += chunk) {
        const part = new Uint8Array(Math.min(chunk, size - at));
        for (let i = 0; i < part.length; i++) part[i] = pattern(at + i);
        await writer.write(part);
      }
      await writer.close();
    })();
    const reader = stream.readable.getReader();
    let received = 0;
    let firstMismatch = -1;
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      for (let i = 0; i < value.length && firstMismatch < 0; i++) {
        if (value[i] !== pattern(received + i)) firstMismatch = received + i;
      }
      received += value.length;
    }
    await write;
    await closeQuietly(transport);
    return { received, firstMismatch };
  },

  // `count` browser streams at once, each echoed with its own payload.
  async echoMany(target, { count = 100 } = {}) {
    const transport = await open(target, '/echo-many');
    const one = async (i) => {
      const payload = `stream ${i} `.repeat(50 + i);
      const stream = await command(transport, 'echo');
      await writeText(stream.writable, payload);
      return decoder.decode(await readAll(stream.readable)) === payload;
    };
    const results = await Promise.all(Array.from({ length: count }, (_, i) => one(i)));
    await closeQuietly(transport);
    return { echoed: results.filter(Boolean).length };
  },

  // A server-opened bidirectional stream: read its text, then have it echo ours.
  async serverBi(target) {
    const transport = await open(target, '/server-bi');
    const control = await command(transport, 'open-bi hello from the server');
    const stream = await nextStream(transport.incomingBidirectionalStreams);
    const reader = stream.readable.getReader();
    const greeting = decoder.decode(await readBytes(reader, 'hello from the server'.length));
    await writeText(stream.writable, ' and back');
    reader.releaseLock();
    const rest = decoder.decode(await readAll(stream.readable));
    const reply = decoder.decode(await readAll(control.readable));
    await closeQuietly(transport);
    return { greeting, rest, reply };
  },

  // A server-opened unidirectional stream read to its end.
  async serverUni(target) {
    const transport = await open(target, '/server-uni');
    const control = await command(transport, 'open-uni hello on a uni stream');
    const stream = await nextStream(transport.incomingUnidirectionalStreams);
    const text = decoder.decode(await readAll(stream));
    const reply = decoder.decode(await readAll(control.readable));
    await closeQuietly(transport);
    return { text, reply };
  },

  // A browser unidirectional stream; the server answers its bytes on one of its own.
  async browserUni(target, { size = 100000 } = {}) {
    const transport = await open(target, '/browser-uni');
    const payload = new Uint8Array(size);
    for (let i = 0; i < size; i++) payload[i] = pattern(i);
    const writable = await transport.createUnidirectionalStream();
    const writer = writable.getWriter();
    await writer.write(payload);
    await writer.close();
    const stream = await nextStream(transport.incomingUnidirectionalStreams);
    const echoed = await readAll(stream);
    const same = echoed.length === payload.length && echoed.every((b, i) => b === payload[i]);
    await closeQuietly(transport);
    return { size: echoed.length, same };
  },

  // Datagrams both ways: the server echoes each one. Datagrams may be lost, so
  // the page sends again until `count` distinct echoes came back.
  async datagrams(target, { count = 5 } = {}) {
    const transport = await open(target, '/datagrams');
    const writer = transport.datagrams.writable.getWriter();
    const reader = transport.datagrams.readable.getReader();
    const wanted = new Set(Array.from({ length: count }, (_, i) => `datagram ${i}`));
    const echoed = new Set();
    let stop = false;
    const sender = (async () => {
      while (!stop) {
        for (const text of wanted) if (!echoed.has(text)) await writer.write(encoder.encode(text));
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    })();
    while (echoed.size < count) {
      const { value, done } = await reader.read();
      if (done) break;
      const text = decoder.decode(value);
      if (wanted.has(text)) echoed.add(text);
    }
    stop = true;
    await sender;
    await closeQuietly(transport);
    return { echoed: [...echoed].sort(), maxDatagramSize: transport.datagrams.maxDatagramSize ?? null };
  },

  // The server resets its side of a stream with `code`.
  async serverReset(target, { code }) {
    const transport = await open(target, '/server-reset');
    const stream = await command(transport, `reset ${code}`);
    let error = null;
    try {
      await readAll(stream.readable);
    } catch (e) {
      error = describe(e);
    }
    await closeQuietly(transport);
    return { error };
  },

  // The server stops the browser's side of a stream with `code`.
  async serverStop(target, { code }) {
    const transport = await open(target, '/server-stop');
    const stream = await command(transport, `stop ${code}`);
    const reply = decoder.decode(await readAll(stream.readable));
    const writer = stream.writable.getWriter();
    let error = null;
    try {
      // Writes fail once the STOP_SENDING arrived; closed rejects with it.
      for (let i = 0; i < 1000; i++) await writer.write(new Uint8Array(1024));
      await writer.closed;
    } catch (e) {
      error = describe(e);
    }
    await closeQuietly(transport);
    return { reply, error };
  },

  // The browser resets its side of a stream with `code`; the server reports it.
  async browserReset(target, { code }) {
    const transport = await open(target, '/browser-reset');
    const stream = await command(transport, 'expect-reset');
    const reader = stream.readable.getReader();
    const ready = decoder.decode(await readBytes(reader, 'ready\n'.length));
    const writer = stream.writable.getWriter();
    await writer.abort(streamError('page resets', code));
    reader.releaseLock();
    const seen = decoder.decode(await readAll(stream.readable));
    await closeQuietly(transport);
    return { ready, seen };
  },

  // The browser stops the server's side of a stream with `code`; the server
  // reports what it saw on a unidirectional stream.
  async browserStop(target, { code }) {
    const transport = await open(target, '/browser-stop');
    const stream = await command(transport, 'expect-stop');
    const reader = stream.readable.getReader();
    const ready = decoder.decode(await readBytes(reader, 'ready\n'.length));
    await reader.cancel(streamError('page stops', code));
    const report = await nextStream(transport.incomingUnidirectionalStreams);
    const seen = decoder.decode(await readAll(report));
    await closeQuietly(transport);
    return { ready, seen };
  },

  // The server closes the session with a code and a reason.
  async serverClose(target, { code, reason }) {
    const transport = await open(target, '/server-close');
    await command(transport, `close ${code} ${reason}`);
    try {
      const info = await transport.closed;
      return { closed: { closeCode: info.closeCode, reason: info.reason }, error: null };
    } catch (e) {
      return { closed: null, error: describe(e) };
    }
  },

  // The page closes the session with a code and a reason; the server's report
  // is checked by the test.
  async browserClose(target, { code, reason, path }) {
    const transport = await open(target, path);
    transport.close({ closeCode: code, reason });
    const info = await transport.closed;
    return { closed: { closeCode: info.closeCode, reason: info.reason } };
  },

  // A session whose server releases every handle of it at once.
  async dropped(target) {
    const transport = await open(target, '/drop');
    try {
      const info = await transport.closed;
      return { closed: { closeCode: info.closeCode, reason: info.reason }, error: null };
    } catch (e) {
      return { closed: null, error: describe(e) };
    }
  },

  // A session the server rejects.
  async rejected(target) {
    const transport = connect(target, '/reject');
    const outcome = {};
    try {
      await transport.ready;
      outcome.ready = 'resolved';
    } catch (e) {
      outcome.ready = describe(e);
    }
    try {
      await transport.closed;
      outcome.closed = 'resolved';
    } catch (e) {
      outcome.closed = describe(e);
    }
    return outcome;
  },

  // Opens a session and keeps it; `waitClosed` reports how it ended. Used for a
  // server process that closes its sessions as it shuts down.
  async openAndKeep(target, { path }) {
    const transport = await open(target, path);
    window.kept = transport;
    return { ready: true };
  },
  // For a server that will shut down: a session with an echoed stream, both kept. Reports
  // whether this browser's WebTransport has `draining`, watched from here on.
  async openWithEcho(target, { path }) {
    const transport = await open(target, path);
    const stream = await command(transport, 'echo');
    const writer = stream.writable.getWriter();
    const reader = stream.readable.getReader();
    await writer.write(encoder.encode('before'));
    const before = decoder.decode(await readBytes(reader, 6));
    const hasDraining = 'draining' in transport;
    window.drainWatch = { transport, writer, reader, drained: false };
    if (hasDraining) transport.draining.then(() => { window.drainWatch.drained = true; }, () => {});
    return { hasDraining, before };
  },
  // Once the server asked to drain: the kept stream echoes once more; with `newStream`, a new
  // stream is tried too. Then how the session ended, and whether `draining` had resolved.
  async afterDrain(target, { newStream = false }) {
    const w = window.drainWatch;
    const outcome = {};
    // Nothing in the page tells when the drain signals arrived (Chromium has no `draining`): give
    // them time to, so that the write below comes after them.
    await new Promise((resolve) => setTimeout(resolve, 100));
    try {
      await w.writer.write(encoder.encode('after'));
      outcome.after = decoder.decode(await readBytes(w.reader, 5));
    } catch (e) {
      outcome.after = describe(e);
    }
    if (newStream) {
      try {
        await w.transport.createBidirectionalStream();
        outcome.newStream = 'opened';
      } catch (e) {
        outcome.newStream = describe(e);
      }
    }
    try {
      const info = await w.transport.closed;
      outcome.closed = { closeCode: info.closeCode, reason: info.reason };
    } catch (e) {
      outcome.closed = describe(e);
    }
    outcome.drained = w.drained;
    return outcome;
  },
  async waitClosed() {
    try {
      const info = await window.kept.closed;
      return { closed: { closeCode: info.closeCode, reason: info.reason }, error: null };
    } catch (e) {
      return { closed: null, error: describe(e) };
    }
  },
};

window.flows = flows;
