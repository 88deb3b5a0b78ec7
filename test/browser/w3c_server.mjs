// The server of the W3C scenarios (w3c_scenarios.mjs), written with this package's
// WebTransportServer and its W3C streams. It makes a 10-day ECDSA P-256 certificate and prints
// one JSON line on stdout when it listens: {"event":"listening","port":...,"hash":"<hex>"}.
// Closing its standard input shuts it down.
//
// Requests: /reject is refused with 404; /protocol is accepted with the first protocol offered
// and the response header x-server: yes; everything else is accepted. /drop sessions are closed
// at once with code 0 and no reason. On every session, datagrams are echoed, each incoming
// unidirectional stream is answered by a server stream with the same bytes, and each incoming
// bidirectional stream starts with one command line:
//
//   echo                  the rest of the stream is sent back, then the stream is finished
//   reset CODE            the server resets its side with CODE
//   stop CODE             the server stops the client's side with CODE, answers "ok"
//   expect-reset          answers "ready\n", then "reset CODE\n" or "finished\n" after the client's end
//   expect-stop           answers "ready\n" and writes until stopped; the outcome ("stopped CODE")
//                         comes on a server unidirectional stream
//   open-bi TEXT          opens a bidirectional stream that starts with TEXT and echoes; answers "ok"
//   open-uni TEXT         opens a unidirectional stream with TEXT; answers "ok"
//   close CODE REASON     closes the session with CODE and REASON
//   burst COUNT           sends COUNT datagrams "burst N", then answers "sent COUNT"
//   marker                sends the datagram "marker", then answers "ok"
//   request               answers with the request as JSON: { headers (x-* only), protocols, origin }
//   report ID             answers with how the session of /close?id=ID ended, as JSON, once it has
import { WebTransportServer, WebTransportError } from '../../index.mjs';
import { makeCertificate } from '../../examples/throwaway.js';

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const MAX_COMMAND_LINE = 1024;

const emit = (event) => process.stdout.write(`${JSON.stringify(event)}\n`);
const ignore = () => {};

// How the sessions opened with /close?id=ID ended: id -> Promise of { closeCode, reason } or
// { error }.
const endings = new Map();
function ending(id) {
  if (!endings.has(id)) {
    let resolve;
    endings.set(id, { promise: new Promise((r) => { resolve = r; }), resolve });
  }
  return endings.get(id);
}

async function readLine(reader) {
  let bytes = new Uint8Array(0);
  while (bytes.length <= MAX_COMMAND_LINE) {
    const { value, done } = await reader.read();
    if (done) return null;
    const joined = new Uint8Array(bytes.length + value.length);
    joined.set(bytes);
    joined.set(value, bytes.length);
    bytes = joined;
    const newline = bytes.indexOf(10);
    if (newline >= 0) return { line: decoder.decode(bytes.subarray(0, newline)), rest: bytes.subarray(newline + 1) };
  }
  return null;
}

async function writeText(writable, text) {
  const writer = writable.getWriter();
  await writer.write(encoder.encode(text));
  await writer.close();
}

async function openUni(session, text) {
  await writeText(await session.createUnidirectionalStream(), text);
}

// Writes `rest`, then everything `reader` gives, then finishes.
async function echo(reader, writable, rest) {
  const writer = writable.getWriter();
  if (rest.length > 0) await writer.write(rest);
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    await writer.write(value);
  }
  await writer.close();
}

const streamError = (code) => new WebTransportError('server', { streamErrorCode: code });

async function serveCommand(context, bi) {
  const { session, request } = context;
  const reader = bi.readable.getReader();
  const first = await readLine(reader);
  if (first === null) return;
  const [word, ...args] = first.line.split(' ');
  const rest = args.join(' ');
  switch (word) {
    case 'echo':
      return echo(reader, bi.writable, first.rest);
    case 'reset':
      return bi.writable.abort(streamError(Number(rest)));
    case 'stop':
      await reader.cancel(streamError(Number(rest)));
      return writeText(bi.writable, 'ok');
    case 'expect-reset': {
      const writer = bi.writable.getWriter();
      await writer.write(encoder.encode('ready\n'));
      let outcome = 'finished';
      try {
        while (!(await reader.read()).done);
      } catch (error) {
        outcome = error instanceof WebTransportError && error.source === 'stream' ? `reset ${error.streamErrorCode}` : `error ${error.name}`;
      }
      await writer.write(encoder.encode(`${outcome}\n`));
      return writer.close();
    }
    case 'expect-stop': {
      const writer = bi.writable.getWriter();
      let outcome = 'not stopped';
      try {
        await writer.write(encoder.encode('ready\n'));
        for (let i = 0; i < 10000; i++) await writer.write(new Uint8Array(1024));
      } catch (error) {
        outcome = error instanceof WebTransportError && error.source === 'stream' ? `stopped ${error.streamErrorCode}` : `error ${error.name}`;
      }
      return openUni(session, outcome);
    }
    case 'open-bi': {
      const opened = await session.createBidirectionalStream();
      const echoed = (async () => {
        const writer = opened.writable.getWriter();
        await writer.write(encoder.encode(rest));
        writer.releaseLock();
        await echo(opened.readable.getReader(), opened.writable, new Uint8Array(0));
      })();
      await writeText(bi.writable, 'ok');
      return echoed;
    }
    case 'open-uni':
      await openUni(session, rest);
      return writeText(bi.writable, 'ok');
    case 'close': {
      const [code, ...reason] = args;
      session.close({ closeCode: Number(code), reason: reason.join(' ') });
      return undefined;
    }
    case 'burst': {
      const writer = session.datagrams.createWritable().getWriter();
      for (let i = 0; i < Number(rest); i++) await writer.write(encoder.encode(`burst ${i}`));
      return writeText(bi.writable, `sent ${rest}`);
    }
    case 'marker': {
      const writer = session.datagrams.createWritable().getWriter();
      await writer.write(encoder.encode('marker'));
      return writeText(bi.writable, 'ok');
    }
    case 'request': {
      const headers = Object.fromEntries([...request.headers].filter(([name]) => name.startsWith('x-')));
      return writeText(bi.writable, JSON.stringify({ headers, protocols: request.protocols, origin: request.origin }));
    }
    case 'report':
      return writeText(bi.writable, JSON.stringify(await ending(rest).promise));
    default:
      return bi.writable.abort(streamError(1));
  }
}

async function echoUni(session, readable) {
  const chunks = [];
  for await (const chunk of readable) chunks.push(chunk);
  const writer = (await session.createUnidirectionalStream()).getWriter();
  for (const chunk of chunks) await writer.write(chunk);
  await writer.close();
}

async function echoDatagrams(session) {
  const reader = session.datagrams.readable.getReader();
  const writer = session.datagrams.writable.getWriter();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    await writer.write(value);
  }
}

async function each(readable, handle) {
  for await (const item of readable) handle(item).catch(ignore);
}

async function serve(request) {
  const url = new URL(request.url);
  if (url.pathname === '/reject') {
    await request.reject(404);
    return;
  }
  const options = url.pathname === '/protocol'
    ? { protocol: request.protocols[0], headers: { 'x-server': 'yes' } } : undefined;
  const session = await request.accept(options);
  emit({ event: 'session', url: request.url });
  const id = url.pathname === '/close' ? url.searchParams.get('id') : null;
  session.closed.then(
    (info) => { if (id) ending(id).resolve(info); },
    (error) => { if (id) ending(id).resolve({ error: error.name, source: error.source, message: error.message }); });
  if (url.pathname === '/drop') {
    session.close();
    return;
  }
  const context = { session, request };
  echoDatagrams(session).catch(ignore);
  each(session.incomingUnidirectionalStreams, (readable) => echoUni(session, readable)).catch(ignore);
  each(session.incomingBidirectionalStreams, (bi) => serveCommand(context, bi)).catch(ignore);
}

const { cert, key, hash } = makeCertificate({ days: 10 });
const server = new WebTransportServer({ host: '127.0.0.1', port: 0, cert, key });
await server.ready;
emit({ event: 'listening', port: server.address.port, hash: hash.toString('hex') });
process.stdin.resume();
process.stdin.on('end', async () => {
  await server.shutdown({ graceMs: 0, closeCode: 0, reason: 'server shutting down' });
  process.exit(0);
});
for await (const request of server) serve(request).catch((error) => emit({ event: 'error', error: error.message }));
