'use strict';
// Runs the C++ browser_interop_server and follows the JSON events it prints,
// one a line. `find()` says where its executable is (WT_INTEROP_SERVER, else
// build/release, else the newest build under build/), or null.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');

const ROOT = path.join(__dirname, '..', '..', '..');

function find() {
  if (process.env.WT_INTEROP_SERVER) return process.env.WT_INTEROP_SERVER;
  const build = path.join(ROOT, 'build');
  const release = path.join(build, 'release', 'test', 'browser', 'browser_interop_server');
  if (fs.existsSync(release)) return release;
  let best = null;
  for (const tree of fs.existsSync(build) ? fs.readdirSync(build) : []) {
    for (const rel of ['test/browser/browser_interop_server', 'browser/browser_interop_server']) {
      const file = path.join(build, tree, rel);
      if (!fs.existsSync(file)) continue;
      const mtime = fs.statSync(file).mtimeMs;
      if (!best || mtime > best.mtime) best = { file, mtime };
    }
  }
  return best?.file ?? null;
}

class InteropServer {
  // Starts the server; resolves once it listens. `verbose` sends the stack's
  // debug log to this process's stderr.
  // `command` and `args` run another server speaking the same events (support/module_server.js).
  static async start({ file = find(), verbose = !!process.env.WT_BROWSER_VERBOSE, command, args } = {}) {
    const child = command
      ? spawn(command, args ?? [], { stdio: ['pipe', 'pipe', 'inherit'] })
      : spawn(file, verbose ? ['--verbose'] : [], { stdio: ['pipe', 'pipe', 'inherit'] });
    const server = new InteropServer(child);
    const listening = await server.next((e) => e.event === 'listening');
    server.port = listening.port;
    server.hash = listening.hash;
    server.base = `https://127.0.0.1:${listening.port}`;
    return server;
  }

  constructor(child) {
    this.child = child;
    this.events = [];
    this.onEvent = null; // called with each event as it arrives
    this.waiters = [];
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    this.exited.then(() => this.#settle());
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      let event;
      try {
        event = JSON.parse(line);
      } catch {
        return;
      }
      this.events.push(event);
      this.onEvent?.(event);
      this.#settle();
    });
  }

  // The first event (past or future) matching `predicate`; rejects if the
  // process exits without one.
  next(predicate) {
    return new Promise((resolve, reject) => {
      this.waiters.push({ predicate, resolve, reject });
      this.#settle();
    });
  }

  #settle() {
    this.waiters = this.waiters.filter((w) => {
      const event = this.events.find(w.predicate);
      if (event) w.resolve(event);
      else if (this.child.exitCode !== null || this.child.signalCode !== null) {
        w.reject(new Error('interop server exited without the awaited event'));
      } else return true;
      return false;
    });
  }

  // Runs `promise`, failing as soon as the process ends, which a browser flow
  // would otherwise only notice at the QUIC idle timeout.
  watch(promise) {
    const died = this.exited.then(({ code, signal }) => {
      throw new Error(`interop server exited (code ${code}, signal ${signal})`);
    });
    died.catch(() => {});
    return Promise.race([promise, died]);
  }

  // Writes one line to the server's standard input (the module server's "shutdown ..." command).
  send(line) {
    this.child.stdin.write(`${line}\n`);
  }

  // Ends standard input: the server closes its sessions and exits.
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.stdin.end();
    return this.exited;
  }
}

module.exports = { InteropServer, find };
