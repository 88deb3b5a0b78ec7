'use strict';
// WebTransport (W3C WebTransport, "WebTransport Interface") over one NapiSession: the client made
// with `new WebTransport(url, options)`, and the server's sessions (server.js adopts an accepted
// NapiSession into the same class, so both sides have one interface).
//
// State lives in a SessionCore shared with the session's streams, datagrams and send groups: the
// W3C [[State]], the native session, and the [[SendStreams]] and [[ReceiveStreams]] sets that the
// cleanup errors. The native session's closed() decides how the session ended (session_end.js).
//
// Threading: everything runs on the JavaScript thread; native calls settle there.
const native = require('./native');
const { WebTransportError, domException, quotaExceededError, sessionError } = require('./error');
const {
  parseWebTransportUrl, readWebTransportOptions, readCloseInfo, readSendOptions, truncateReason,
  isBufferSource, copyBufferSource, toUint32,
} = require('./options');
const { WebTransportSendStream } = require('./send_stream');
const { WebTransportReceiveStream } = require('./receive_stream');
const { WebTransportBidirectionalStream } = require('./bidirectional_stream');
const { WebTransportDatagramDuplexStream } = require('./datagrams');
const { WebTransportSendGroup, isSendGroup } = require('./send_group');
const { interpretEnd } = require('./session_end');
const { nativeStats, connectionStats } = require('./stats');
const { kCreate, kCore, kFail, readMember } = require('./internal');

// The longest keying material exportKeyingMaterial gives (the least the W3C text allows, and the
// native exporter's limit).
const MAX_KEYING_MATERIAL = 4096;
const SHA256_LENGTH = 32;

const ignore = () => {};
// Builds whose NapiClient.connect takes request headers also give requests their headers.
const nativeTakesHeaders = () => 'headers' in native.NapiRequest.prototype;

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}

// What a session's streams, datagrams and send groups share with it.
class SessionCore {
  constructor() {
    this.state = 'connecting'; // W3C [[State]]: connecting, connected, closed or failed
    this.session = null; // the NapiSession once connected
    this.sendStreams = new Set();
    this.receiveStreams = new Set();
    this.endError = null; // the error the cleanup used
    this.ended = deferred(); // resolves at the cleanup
  }

  isOpen() {
    return this.state === 'connecting' || this.state === 'connected';
  }
}

// A Headers object that refuses changes (the W3C "immutable" guard), from [name, value] pairs;
// pseudo-headers and WT-Protocol are left out, as the W3C text does for responseHeaders.
function immutableHeaders(pairs) {
  const headers = new Headers();
  for (const [name, value] of pairs ?? []) {
    if (name.startsWith(':') || name.toLowerCase() === 'wt-protocol') continue;
    headers.append(name, value);
  }
  const refuse = () => { throw new TypeError('Headers are immutable.'); };
  Object.defineProperties(headers, {
    append: { value: refuse },
    set: { value: refuse },
    delete: { value: refuse },
  });
  return headers;
}

// [name, value] pairs from what the native layer gives (an array of pairs or a plain object).
function headerPairs(value) {
  if (!value) return [];
  if (Array.isArray(value)) return value;
  return Object.entries(value);
}

// The NapiClient for the certificate policy the options ask for: pinned hashes (W3C: only
// "sha-256" ones count, others are ignored), no verification (this module's Node-only
// rejectUnauthorized: false), or the system's roots with the URL's host name.
function makeClient(options) {
  if (options.serverCertificateHashes.length > 0) {
    // A value of another length can match no certificate: it is left out, like another algorithm.
    const sha256 = options.serverCertificateHashes.filter((h) => h.algorithm.toLowerCase() === 'sha-256' &&
      h.value.length === SHA256_LENGTH);
    return native.NapiClient.withCertificateHashes(sha256.map((h) => h.value));
  }
  if (!options.rejectUnauthorized) return native.NapiClient.disableVerify();
  return native.NapiClient.withSystemRoots();
}

// A new native stream: at once or null (waitUntilAvailable false, on builds with openBiNow /
// openUniNow), or once the peer's limit allows one.
function openStream(session, method, waitUntilAvailable) {
  const now = `${method}Now`;
  if (!waitUntilAvailable && typeof session[now] === 'function') return session[now]();
  return session[method]();
}

// Releases native streams nobody will take: the peer learns with code 0.
function discardNative(send, recv) {
  if (send) send.reset(0).catch(ignore);
  if (recv) recv.stop(0).catch(ignore);
}

// Set by adoptSession around the construction of a server-side session.
let adopting = null;

class WebTransport {
  #core = new SessionCore();
  #ready = deferred();
  #closed = deferred();
  #draining = deferred();
  #reliability = 'pending';
  #congestionControl = 'default';
  #anticipatedUni = null;
  #anticipatedBidi = null;
  #responseHeaders = null;
  #protocol = '';
  #pooled = false;
  #datagrams;
  #incomingBidi;
  #incomingUni;
  #lastStats = null;
  #client = null; // kept for the session's lifetime with the NapiClient's endpoint

  constructor(url, options = undefined) {
    if (adopting !== null) {
      const { session, protocol, responseHeaders } = adopting;
      adopting = null;
      this.#init(readWebTransportOptions({}));
      this.#established(session, protocol, responseHeaders);
      return;
    }
    if (arguments.length === 0) {
      throw new TypeError("Failed to construct 'WebTransport': 1 argument required, but only 0 present.");
    }
    const parsed = parseWebTransportUrl(url);
    const read = readWebTransportOptions(options);
    this.#init(read);
    this.#connect(parsed, read);
  }

  #init(options) {
    const core = this.#core;
    // The native layer has one congestion controller: a preference for another is reported as
    // "default", as the W3C text says.
    this.#congestionControl = 'default';
    this.#anticipatedUni = options.anticipatedConcurrentIncomingUnidirectionalStreams;
    this.#anticipatedBidi = options.anticipatedConcurrentIncomingBidirectionalStreams;
    this.#pooled = options.allowPooling;
    this.#ready.promise.catch(ignore);
    this.#closed.promise.catch(ignore);
    this.#datagrams = new WebTransportDatagramDuplexStream(kCreate, core, options.datagramsReadableType);
    this.#incomingBidi = this.#incoming((session) => session.acceptBi(), (bi) => this.#wrapBi(bi.takeSend(), bi.takeRecv()));
    this.#incomingUni = this.#incoming((session) => session.acceptUni(), (recv) => new WebTransportReceiveStream(kCreate, recv, core));
  }

  // A ReadableStream of incoming streams that accepts one only while a read waits for it
  // (high-water mark 0: W3C pullBidirectionalStream / pullUnidirectionalStream).
  #incoming(accept, wrap) {
    const core = this.#core;
    let started = null;
    const stream = new ReadableStream({
      start: (controller) => { started = controller; },
      pull: async (controller) => {
        if (core.state === 'connecting') await this.#ready.promise.catch(ignore);
        if (core.state !== 'connected') return; // the cleanup has closed or errored the stream
        let incoming;
        try {
          incoming = await accept(core.session);
        } catch {
          return; // the session ended: its cleanup closes or errors the stream
        }
        if (!core.isOpen()) {
          discardIncoming(incoming);
          return;
        }
        const wrapped = wrap(incoming);
        try {
          controller.enqueue(wrapped);
        } catch {
          discardStream(wrapped); // the script cancelled the stream of incoming streams
        }
      },
    }, { highWaterMark: 0 });
    controllers.set(stream, started);
    return stream;
  }

  #wrapBi(send, recv, sendGroup = null, sendOrder = 0) {
    const core = this.#core;
    return new WebTransportBidirectionalStream(kCreate,
      new WebTransportReceiveStream(kCreate, recv, core),
      new WebTransportSendStream(kCreate, send, core, sendGroup, sendOrder));
  }

  #connect(url, options) {
    let client;
    try {
      client = makeClient(options);
    } catch (error) {
      queueMicrotask(() => this.#failed(error.message));
      return;
    }
    this.#client = client;
    const connectOptions = { protocols: options.protocols };
    // A certificate trusted by its hash must also meet the W3C custom certificate requirements.
    if (options.serverCertificateHashes.length > 0) connectOptions.customCertificateRequirements = true;
    if (nativeTakesHeaders()) connectOptions.headers = [...options.headers];
    let connecting;
    try {
      connecting = client.connect(url.href, connectOptions);
    } catch (error) {
      // Header fields the native layer refuses at the call (connection-specific ones, ...).
      throw new TypeError(error.message);
    }
    connecting.then(
      (session) => this.#established(session, readMember(session, 'protocol'), readMember(session, 'responseHeaders')),
      (error) => this.#failed(error.message));
  }

  #established(session, protocol, responseHeaders) {
    const core = this.#core;
    if (core.state !== 'connecting') {
      session.close(0, ''); // closed before it was ready
      return;
    }
    core.state = 'connected';
    core.session = session;
    this.#responseHeaders = immutableHeaders(headerPairs(responseHeaders));
    this.#protocol = protocol ?? '';
    this.#reliability = 'supports-unreliable';
    session.closed().then((info) => this.#ended(info), (error) => this.#failed(error.message));
    if (typeof session.draining === 'function') {
      session.draining().then(() => this.#draining.resolve(), ignore);
    }
    this.#datagrams.connected(session);
    this.#ready.resolve();
  }

  // The native session ended (a close by the peer, or a failure).
  #ended(info) {
    if (!this.#core.isOpen()) return;
    const end = interpretEnd(info);
    if (end.failure !== undefined) this.#cleanup(sessionError(end.failure));
    else this.#cleanup(sessionError('The session was closed by the peer.'), end.closeInfo);
  }

  // The connection could not be made, or failed.
  #failed(message) {
    if (!this.#core.isOpen()) return;
    this.#cleanup(sessionError(message));
  }

  // W3C "cleanup": the streams are errored with `error`; with `closeInfo` the session is closed
  // (closed resolves with it), otherwise it failed (ready and closed reject with `error`).
  #cleanup(error, closeInfo = undefined) {
    const core = this.#core;
    const sendStreams = [...core.sendStreams];
    const receiveStreams = [...core.receiveStreams];
    core.sendStreams.clear();
    core.receiveStreams.clear();
    this.#lastStats = this.#statsNow();
    core.state = closeInfo ? 'closed' : 'failed';
    core.endError = error;
    for (const stream of sendStreams) stream[kFail](error);
    for (const stream of receiveStreams) stream[kFail](error);
    const incoming = [this.#incomingBidi, this.#incomingUni];
    if (closeInfo) {
      this.#closed.resolve(closeInfo);
      for (const stream of incoming) closeReadable(stream);
    } else {
      this.#closed.reject(error);
      this.#ready.reject(error);
      for (const stream of incoming) errorReadable(stream, error);
    }
    this.#datagrams.cleanup(error, closeInfo);
    core.ended.resolve();
  }

  #statsNow() {
    return connectionStats(nativeStats(this.#core.session), this.#datagrams.counts(), this.#pooled);
  }

  get ready() {
    return this.#ready.promise;
  }

  get closed() {
    return this.#closed.promise;
  }

  get draining() {
    return this.#draining.promise;
  }

  get datagrams() {
    return this.#datagrams;
  }

  get incomingBidirectionalStreams() {
    return this.#incomingBidi;
  }

  get incomingUnidirectionalStreams() {
    return this.#incomingUni;
  }

  get reliability() {
    return this.#reliability;
  }

  get congestionControl() {
    return this.#congestionControl;
  }

  get anticipatedConcurrentIncomingUnidirectionalStreams() {
    return this.#anticipatedUni;
  }

  set anticipatedConcurrentIncomingUnidirectionalStreams(value) {
    this.#anticipatedUni = toAnticipated(value);
  }

  get anticipatedConcurrentIncomingBidirectionalStreams() {
    return this.#anticipatedBidi;
  }

  set anticipatedConcurrentIncomingBidirectionalStreams(value) {
    this.#anticipatedBidi = toAnticipated(value);
  }

  get responseHeaders() {
    return this.#responseHeaders;
  }

  get protocol() {
    return this.#protocol;
  }

  static get supportsReliableOnly() {
    return false; // HTTP/3 only: there is no HTTP/2 fallback
  }

  close(closeInfo = undefined) {
    const { closeCode, reason } = readCloseInfo(closeInfo);
    const core = this.#core;
    if (!core.isOpen()) return;
    if (core.state === 'connecting') {
      this.#cleanup(sessionError('The session was closed before it was ready.'));
      return;
    }
    core.session.close(closeCode, truncateReason(reason));
    this.#cleanup(domException('AbortError', 'The session was closed.'), { closeCode, reason });
  }

  async getStats() {
    const core = this.#core;
    if (core.state === 'connecting') await this.#ready.promise.catch(ignore);
    if (core.state === 'failed') throw domException('InvalidStateError', 'The session has failed.');
    if (core.state === 'closed') return this.#lastStats;
    return this.#statsNow();
  }

  exportKeyingMaterial(label, context, outputLength) {
    if (!isBufferSource(label)) return Promise.reject(new TypeError("'label' is not a BufferSource."));
    if (!isBufferSource(context)) return Promise.reject(new TypeError("'context' is not a BufferSource."));
    const length = toUint32(outputLength);
    if (label.byteLength > 255) return Promise.reject(new RangeError('The label is longer than 255 bytes.'));
    if (context.byteLength > 255) return Promise.reject(new RangeError('The context is longer than 255 bytes.'));
    if (length === 0 || length > MAX_KEYING_MATERIAL) {
      return Promise.reject(new RangeError(`The output length must be 1 to ${MAX_KEYING_MATERIAL}.`));
    }
    if (!this.#core.isOpen()) return Promise.reject(domException('InvalidStateError', 'The session has ended.'));
    return this.#exportKeyingMaterial(copyBufferSource(label), copyBufferSource(context), length);
  }

  async #exportKeyingMaterial(label, context, length) {
    const core = this.#core;
    if (core.state === 'connecting') await this.#ready.promise.catch(ignore);
    if (core.state !== 'connected') throw domException('InvalidStateError', 'The session has ended.');
    if (typeof core.session.exportKeyingMaterial !== 'function') {
      throw domException('NotSupportedError', 'This build of the native module cannot export keying material.');
    }
    const ended = core.ended.promise.then(() => { throw domException('InvalidStateError', 'The session has ended.'); });
    // The race may settle first; the session's later end must not become an unhandled rejection.
    ended.catch(ignore);
    let material;
    try {
      material = await Promise.race([core.session.exportKeyingMaterial(label, context, length), ended]);
    } catch (error) {
      if (error instanceof DOMException) throw error;
      // The native exporter's own limits (it refuses an empty label).
      throw core.isOpen() ? new RangeError(error.message) : domException('InvalidStateError', 'The session has ended.');
    }
    return new Uint8Array(material.buffer, material.byteOffset, material.byteLength);
  }

  createBidirectionalStream(options = undefined) {
    return this.#createStream(options, async (session, waitUntilAvailable) => {
      const bi = await openStream(session, 'openBi', waitUntilAvailable);
      return bi && { send: bi.takeSend(), recv: bi.takeRecv() };
    });
  }

  createUnidirectionalStream(options = undefined) {
    return this.#createStream(options, async (session, waitUntilAvailable) => {
      const send = await openStream(session, 'openUni', waitUntilAvailable);
      return send && { send, recv: null };
    });
  }

  // W3C createBidirectionalStream / createUnidirectionalStream. With waitUntilAvailable false, a
  // stream the peer's limit does not allow now is a QuotaExceededError; with true, the native
  // open waits until the peer allows one.
  #createStream(options, open) {
    let read;
    try {
      read = readSendOptions(options, isSendGroup);
    } catch (error) {
      return Promise.reject(error);
    }
    const core = this.#core;
    if (read.sendGroup !== null && read.sendGroup[kCore] !== core) {
      return Promise.reject(new TypeError('The send group belongs to another WebTransport.'));
    }
    if (!core.isOpen()) return Promise.reject(domException('InvalidStateError', 'The session has ended.'));
    return (async () => {
      if (core.state === 'connecting') await this.#ready.promise.catch(ignore);
      if (core.state !== 'connected') throw domException('InvalidStateError', 'The session has ended.');
      let opened;
      try {
        opened = await open(core.session, read.waitUntilAvailable);
      } catch (error) {
        throw domException('InvalidStateError', error.message);
      }
      if (!core.isOpen()) {
        if (opened) discardNative(opened.send, opened.recv);
        throw domException('InvalidStateError', 'The session has ended.');
      }
      if (!opened) {
        throw quotaExceededError("The peer's stream limit allows no new stream now (waitUntilAvailable is false).");
      }
      if (opened.recv === null) return new WebTransportSendStream(kCreate, opened.send, core, read.sendGroup, read.sendOrder);
      return this.#wrapBi(opened.send, opened.recv, read.sendGroup, read.sendOrder);
    })();
  }

  createSendGroup() {
    if (!this.#core.isOpen()) throw domException('InvalidStateError', 'The session has ended.');
    return new WebTransportSendGroup(kCreate, this.#core);
  }

  get [Symbol.toStringTag]() {
    return 'WebTransport';
  }
}

// WebIDL [EnforceRange] unsigned short? for the anticipated stream counts.
function toAnticipated(value) {
  if (value === null || value === undefined) return null;
  const n = Number(value);
  if (!Number.isFinite(n) || Math.trunc(n) < 0 || Math.trunc(n) > 0xffff) {
    throw new TypeError('The value is outside the range of an unsigned short.');
  }
  return Math.trunc(n);
}

function discardIncoming(incoming) {
  if (incoming instanceof native.NapiBiStream) discardNative(incoming.takeSend(), incoming.takeRecv());
  else discardNative(null, incoming);
}

function discardStream(stream) {
  if (stream instanceof WebTransportBidirectionalStream) {
    stream.writable.abort().catch(ignore);
    stream.readable.cancel().catch(ignore);
  } else {
    stream.cancel().catch(ignore);
  }
}

// The controllers of the streams of incoming streams, to close or error them at the cleanup.
const controllers = new WeakMap();

function closeReadable(stream) {
  endReadable(stream, (controller) => controller.close());
}

function errorReadable(stream, error) {
  endReadable(stream, (controller) => controller.error(error));
}

function endReadable(stream, end) {
  const controller = controllers.get(stream);
  if (!controller) return;
  try {
    end(controller);
  } catch {
    // already closed or cancelled by the script
  }
}

// Creates a server-side WebTransport around an accepted NapiSession (server.js).
function adoptSession(session, protocol, responseHeaders) {
  adopting = { session, protocol, responseHeaders };
  try {
    return new WebTransport();
  } finally {
    adopting = null;
  }
}

module.exports = { WebTransport, WebTransportError, adoptSession };
