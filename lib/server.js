'use strict';
// WebTransportServer: a WebTransport server in the idiom of the W3C client API (there is no W3C
// server API). It listens on a UDP address with a PEM certificate chain and key, hands out its
// session requests as a ReadableStream (`requests`) and as an async iterable, and ends either at
// once (close: stop accepting, open sessions stay open) or gracefully (shutdown: stop accepting,
// let the sessions drain, then close those still open).
//
// One native accept is kept pending while the requests stream has room (high-water mark 1), so
// new connections' handshakes go on while the script handles a request.
//
// Threading: everything runs on the JavaScript thread.
const dgram = require('node:dgram');
const net = require('node:net');
const native = require('./native');
const { WebTransportSessionRequest } = require('./session_request');
const { toUint32, toUSVString } = require('./options');
const { kCreate, readMember } = require('./internal');

const ignore = () => {};
const nativeKnowsAddress = () => 'localAddress' in native.NapiServer.prototype;

function toPem(value, name) {
  if (typeof value === 'string') return Buffer.from(value);
  if (Buffer.isBuffer(value)) return value;
  if (ArrayBuffer.isView(value)) return Buffer.from(value.buffer, value.byteOffset, value.byteLength);
  throw new TypeError(`'${name}' must be PEM text, as a string or a Buffer.`);
}

function readServerOptions(options) {
  if (options === null || typeof options !== 'object') throw new TypeError('WebTransportServer needs an options object.');
  const host = options.host === undefined ? '::' : String(options.host);
  if (net.isIP(host) === 0) throw new TypeError(`'host' must be an IP address literal; '${host}' is not.`);
  const port = options.port === undefined ? 443 : Number(options.port);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new RangeError(`'port' must be 0 to 65535; ${options.port} is not.`);
  return { host, port, cert: toPem(options.cert, 'cert'), key: toPem(options.key, 'key') };
}

// A UDP port that was free on `host` a moment ago, for builds whose server cannot say which
// port it bound when asked for port 0.
async function freePort(host) {
  const socket = dgram.createSocket(net.isIPv6(host) ? 'udp6' : 'udp4');
  await new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.bind(0, host, resolve);
  });
  const { port } = socket.address();
  await new Promise((resolve) => socket.close(resolve));
  return port;
}

function socketAddress(host, port) {
  return net.isIPv6(host) ? `[${host}]:${port}` : `${host}:${port}`;
}

class WebTransportServer {
  #native = null;
  #ready;
  #address = null;
  #requests;
  #sessions = new Set();
  #closed = false;

  constructor(options) {
    const read = readServerOptions(options);
    this.#ready = this.#listen(read);
    this.#ready.catch(ignore);
    this.#requests = new ReadableStream({
      pull: (controller) => this.#pull(controller),
      cancel: () => this.close(),
    }, { highWaterMark: 1 });
  }

  async #listen({ host, port, cert, key }) {
    const bound = port === 0 && !nativeKnowsAddress() ? await freePort(host) : port;
    if (this.#closed) throw new Error('The server was closed before it listened.');
    this.#native = native.NapiServer.bind(socketAddress(host, bound), cert, key);
    const local = nativeKnowsAddress() ? readMember(this.#native, 'localAddress') : null;
    this.#address = local ?? { address: host, family: net.isIPv6(host) ? 'IPv6' : 'IPv4', port: bound };
  }

  async #pull(controller) {
    try {
      await this.#ready;
    } catch (error) {
      controller.error(error);
      return;
    }
    const request = await this.#native.accept();
    if (request === null) {
      controller.close();
      return;
    }
    const [url, headers, origin, protocols] = await Promise.all([
      request.url, ...['headers', 'origin', 'protocols'].map((name) => readMember(request, name)),
    ]).catch(() => []);
    if (url === undefined) return; // the request went away before it could be read
    controller.enqueue(new WebTransportSessionRequest(kCreate, request, { url, headers, origin, protocols },
      (session) => this.#track(session)));
  }

  #track(session) {
    this.#sessions.add(session);
    session.closed.then(() => this.#sessions.delete(session), () => this.#sessions.delete(session));
  }

  // Resolves once the server listens (its address known); rejects when it cannot.
  get ready() {
    return this.#ready;
  }

  // { address, family, port } once listening, else null.
  get address() {
    return this.#address === null ? null : { ...this.#address };
  }

  // The session requests, in arrival order; it closes when the server stops accepting.
  get requests() {
    return this.#requests;
  }

  // Iterates `requests`; leaving the loop early does not close the server.
  [Symbol.asyncIterator]() {
    return this.#requests.values({ preventCancel: true });
  }

  // Stops accepting at once; sessions already accepted stay open.
  async close() {
    if (this.#closed) return;
    this.#closed = true;
    await this.#ready.catch(ignore);
    if (this.#native) this.#native.close();
  }

  // Stops accepting, asks every open session to drain (where the native build can), waits until
  // they have closed or `graceMs` has passed, then closes those still open with `closeCode` and
  // `reason`.
  async shutdown(options = undefined) {
    const graceMs = Math.max(Number(options?.graceMs ?? 0) || 0, 0);
    const closeCode = toUint32(options?.closeCode ?? 0);
    const reason = toUSVString(options?.reason ?? '');
    await this.#ready.catch(ignore);
    const server = this.#native;
    if (server && typeof server.shutdown === 'function' && !this.#closed) {
      this.#closed = true;
      await server.shutdown({ graceMs, code: closeCode, reason });
    } else {
      await this.close();
      await this.#grace(graceMs);
    }
    for (const session of [...this.#sessions]) session.close({ closeCode, reason });
  }

  // Waits until every tracked session has closed, or `graceMs` has passed.
  async #grace(graceMs) {
    let timer;
    const timeout = new Promise((resolve) => { timer = setTimeout(resolve, graceMs); });
    const closed = Promise.all([...this.#sessions].map((session) => session.closed.catch(ignore)));
    await Promise.race([closed, timeout]);
    clearTimeout(timer);
  }

  get [Symbol.toStringTag]() {
    return 'WebTransportServer';
  }
}

module.exports = { WebTransportServer };
