'use strict';
// The interop server written with the Node module (index.js): same behaviour, same command
// protocol (../command.h) and same JSON events on stdout as the C++ browser_interop_server:
//
//   {"event":"listening","port":4433,"hash":"<hex SHA-256 of the certificate>"}
//   {"event":"session","url":...,"origin":...,"protocols":[...]}  {"event":"rejected","url":...}
//   {"event":"uni","url":...,"size":5}
//   {"event":"closed","url":...,"code":7,"reason":"bye"}
//
// It makes an ECDSA P-256 certificate valid for 10 days with the openssl CLI. Path /reject is
// refused with 404; /drop is accepted and closed at once with code 0 and no reason (a script
// cannot drop its handles deterministically); /protocol selects "chat-v2" when the client offers
// it (the C++ server selects none). When standard input ends it closes every open
// session (code 0, "server shutting down"), waits for them (2 s at most) and exits. The line
// "shutdown GRACE_MS CODE REASON" on standard input shuts down gracefully instead:
//
//   {"event":"shutdown"}   once NapiServer.shutdown resolved
//
//   node module_server_main.js
const fs = require('node:fs');

const { NapiServer } = require('../../..');
const { makeCertificate, freeUdpPort } = require('../../../examples/throwaway');

const MAX_COMMAND_LINE = 1024;
const MAX_UNI_STREAM = 16 << 20;
const READ_CHUNK = 64 * 1024;

// WT_BROWSER_TRACE=<file> appends the server's steps to that file (for hunting hangs).
const trace = process.env.WT_BROWSER_TRACE
  ? (text) => fs.appendFileSync(process.env.WT_BROWSER_TRACE, `${process.pid} ${text}\n`)
  : () => {};
const emit = (event) => process.stdout.write(`${JSON.stringify(event)}\n`);

const isError = (chunk) => chunk !== null && !Buffer.isBuffer(chunk);

// The command line at the start of a stream and the bytes read past it; null when the stream
// ends, fails or the line is too long.
async function readLine(recv) {
  let line = Buffer.alloc(0);
  while (line.length <= MAX_COMMAND_LINE) {
    const chunk = await recv.read(MAX_COMMAND_LINE);
    if (chunk === null || isError(chunk)) return null;
    line = Buffer.concat([line, chunk]);
    const newline = line.indexOf(10);
    if (newline >= 0) return { line: line.subarray(0, newline).toString('latin1'), rest: line.subarray(newline + 1) };
  }
  return null;
}

// Mirrors parse_command of ../command.cc.
function parseCommand(line) {
  const space = line.indexOf(' ');
  const word = space < 0 ? line : line.slice(0, space);
  const rest = space < 0 ? '' : line.slice(space + 1);
  const code = (text) => (/^[0-9]+$/.test(text) && Number(text) <= 0xffffffff ? Number(text) : null);
  if (['echo', 'url', 'expect-reset', 'expect-stop'].includes(word) && rest === '') return { kind: word };
  if (word === 'open-bi' || word === 'open-uni') return { kind: word, text: rest };
  if (word === 'reset' || word === 'stop') {
    const c = code(rest);
    return c === null ? null : { kind: word, code: c };
  }
  if (word === 'close') {
    const s = rest.indexOf(' ');
    const c = code(s < 0 ? rest : rest.slice(0, s));
    return c === null ? null : { kind: word, code: c, reason: s < 0 ? '' : rest.slice(s + 1) };
  }
  return null;
}

// Writes `first`, then every byte `recv` delivers, then finishes `send`.
async function echo(send, recv, first) {
  if (first.length > 0 && (await send.write(first))) return;
  for (;;) {
    const chunk = await recv.read(READ_CHUNK);
    if (isError(chunk)) return;
    if (chunk === null) break;
    if (await send.write(chunk)) return;
  }
  await send.finish();
}

async function writeAndFinish(send, text) {
  if (!(await send.write(Buffer.from(text)))) await send.finish();
}

async function openUniWith(session, text) {
  await writeAndFinish(await session.openUni(), text);
}

async function serveCommand(session, url, send, recv, command, rest) {
  switch (command.kind) {
    case 'echo':
      return echo(send, recv, rest);
    case 'url':
      // Read to the end first: stopping the receiving half earlier would fail the page's close().
      for (;;) {
        const chunk = await recv.read(READ_CHUNK);
        if (chunk === null || isError(chunk)) break;
      }
      return writeAndFinish(send, url);
    case 'open-bi': {
      const bi = await session.openBi();
      const echoed = echo(bi.takeSend(), bi.takeRecv(), Buffer.from(command.text));
      await writeAndFinish(send, 'ok');
      return echoed;
    }
    case 'open-uni':
      await openUniWith(session, command.text);
      return writeAndFinish(send, 'ok');
    case 'reset':
      return send.reset(command.code);
    case 'stop':
      await recv.stop(command.code);
      return writeAndFinish(send, 'ok');
    case 'expect-reset': {
      if (await send.write(Buffer.from('ready\n'))) return;
      let outcome;
      for (;;) {
        const chunk = await recv.read(READ_CHUNK);
        if (isError(chunk)) {
          outcome = chunk.source === 'stream' && chunk.streamErrorCode !== undefined
            ? `reset ${chunk.streamErrorCode}` : `error ${chunk.message}`;
          break;
        }
        if (chunk === null) {
          outcome = 'finished';
          break;
        }
      }
      return writeAndFinish(send, `${outcome}\n`);
    }
    case 'expect-stop': {
      // The page stops the stream as soon as it reads "ready": the stop may already be the
      // write's outcome, before closed() is asked.
      const failed = await send.write(Buffer.from('ready\n'));
      trace(`expect-stop: ready written: ${JSON.stringify(failed)}`);
      const stopped = failed ?? (await send.closed().wait());
      trace(`expect-stop: stopped: ${JSON.stringify(stopped)}`);
      const outcome = stopped === null ? 'not stopped'
        : stopped.source === 'stream' && stopped.streamErrorCode !== undefined ? `stopped ${stopped.streamErrorCode}`
          : `error ${stopped.message}`;
      await openUniWith(session, outcome);
      trace('expect-stop: reported');
      return undefined;
    }
    case 'close':
      session.close(command.code, command.reason);
      // Keeps the command stream until the session is gone, so the page sees the close alone.
      await session.closed();
      return undefined;
    default:
      return undefined;
  }
}

async function serveBi(session, url, bi) {
  const send = bi.takeSend();
  const recv = bi.takeRecv();
  const line = await readLine(recv);
  if (line === null) return;
  const command = parseCommand(line.line);
  trace(`command ${line.line}`);
  if (command === null) {
    await send.reset(1);
    return;
  }
  await serveCommand(session, url, send, recv, command, line.rest);
}

async function serveUni(session, url, recv) {
  const chunks = [];
  let size = 0;
  for (;;) {
    const chunk = await recv.read(READ_CHUNK);
    if (isError(chunk)) return;
    if (chunk === null) break;
    size += chunk.length;
    if (size > MAX_UNI_STREAM) return;
    chunks.push(chunk);
  }
  emit({ event: 'uni', url, size });
  const send = await session.openUni();
  if (!(await send.write(Buffer.concat(chunks)))) await send.finish();
}

// Hands every incoming item to `handle` until `accept` rejects (the session ended).
async function eachIncoming(accept, handle) {
  for (;;) {
    let item;
    try {
      item = await accept();
    } catch {
      return;
    }
    handle(item).catch(() => {});
  }
}

async function datagrams(session) {
  for (;;) {
    let datagram;
    try {
      datagram = await session.recvDatagram();
      session.sendDatagram(datagram);
    } catch {
      return;
    }
  }
}

const open = new Set();

async function serveRequest(request) {
  const url = await request.url;
  const { pathname } = new URL(url);
  if (pathname === '/reject') {
    await request.reject(404);
    emit({ event: 'rejected', url });
    return;
  }
  const offered = request.protocols;
  const protocol = pathname === '/protocol' && offered.includes('chat-v2') ? 'chat-v2' : undefined;
  const session = await request.ok({ protocol });
  emit({ event: 'session', url, origin: request.origin, protocols: offered });
  if (pathname === '/drop') {
    session.close(0, '');
    return;
  }
  open.add(session);
  session.closed().then(({ closeCode, reason }) => {
    open.delete(session);
    emit({ event: 'closed', url, code: closeCode, reason });
  });
  datagrams(session);
  eachIncoming(() => session.acceptUni(), (recv) => serveUni(session, url, recv));
  eachIncoming(() => session.acceptBi(), (bi) => serveBi(session, url, bi));
}

async function main() {
  const { cert, key, hash: digest } = makeCertificate({ days: 10 });
  const hash = digest.toString('hex');
  const port = await freeUdpPort();
  const server = NapiServer.bind(`127.0.0.1:${port}`, cert, key);
  emit({ event: 'listening', port, hash });
  (async () => {
    for (;;) {
      const request = await server.accept();
      if (request === null) return;
      serveRequest(request).catch((error) => emit({ event: 'error', error: error.message }));
    }
  })();
  // A line "shutdown GRACE_MS CODE REASON" on standard input shuts the server down gracefully
  // (NapiServer.shutdown) and emits {"event":"shutdown"} once it resolved.
  let input = '';
  process.stdin.on('data', (data) => {
    input += data;
    for (let newline; (newline = input.indexOf('\n')) >= 0;) {
      const [word, grace, code, ...reason] = input.slice(0, newline).split(' ');
      input = input.slice(newline + 1);
      if (word !== 'shutdown') continue;
      server.shutdown({ graceMs: Number(grace), code: Number(code), reason: reason.join(' ') })
        .then(() => emit({ event: 'shutdown' }), (error) => emit({ event: 'error', error: error.message }));
    }
  });
  process.stdin.on('end', async () => {
    server.close();
    const sessions = [...open];
    for (const s of sessions) s.close(0, 'server shutting down');
    const timeout = new Promise((resolve) => setTimeout(resolve, 2000).unref());
    await Promise.race([Promise.all(sessions.map((s) => s.closed())), timeout]);
    emit({ event: 'exit' });
    process.exit(0);
  });
}

main().catch((error) => {
  process.stderr.write(`module interop server: ${error.stack}\n`);
  process.exit(1);
});
