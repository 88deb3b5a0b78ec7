'use strict';
// WebTransportSendStream and WebTransportWriter (W3C WebTransport): a WritableStream over one
// NapiSendStream.
//
// Writes are passed on without waiting: each chunk is copied (the script may reuse its buffer)
// and handed to the native stream, which runs its calls in order, and the sink's write resolves at
// once while less than WRITE_AHEAD_BYTES (and WRITE_AHEAD_CALLS calls) are in flight. Past that it
// resolves as in-flight writes complete, so back-pressure reaches the script through the
// WritableStream's ready promise (the buffer of fixed size the W3C text allows). A chunk written
// while the native stream is idle goes at once; smaller ones written while a native write is in
// flight are joined, up to BATCH_BYTES, and go as one write when it completes or at the end of the
// event loop's turn (a send stream is a byte stream: only the bytes and their order count). Copies
// of large chunks reuse the memory of earlier copies the peer has acknowledged (CopyPool): a fresh
// MiB costs several times its copy in page faults and garbage collection. The peer's
// STOP_SENDING is watched from creation on (NapiSendClosed), so it errors the stream even when no
// write is pending.
//
// An atomic write (WebTransportWriter.atomicWrite) reaches the sink as an AtomicChunk, which is
// how the sink tells it from a plain write (W3C [[AtomicWriteRequests]]). It goes alone, after
// everything written before, as the native writeAtomic: the native stream queues it only if the
// peer's flow-control credit left after the bytes queued before covers all of it, and the sink
// waits for that answer.
//
// Threading: everything runs on the JavaScript thread; native calls settle there.
const { WebTransportError, fromStreamError, codeOfReason, domException } = require('./error');
const { isBufferSource, copyBufferSource, toInt64, nativePriority } = require('./options');
const { settableSendGroup, regroup } = require('./send_group');
const { kCreate, kCore, kFail, kStats } = require('./internal');

const WRITE_AHEAD_BYTES = 4 * 1024 * 1024;
const WRITE_AHEAD_CALLS = 256;
const BATCH_BYTES = 64 * 1024;

const ignore = () => {};

// Copies handed to the native stream that may be reused, at most this many per stream.
const POOL_BUFFERS = 32;

// Memory for the copies of large chunks, reused once the peer has acknowledged what it held: the
// native stream reads a write's bytes until then, and never after (retransmissions included).
// Offsets count the application's bytes handed to the native stream, as its statistics do.
class CopyPool {
  constructor(native) {
    this.native = native;
    this.handed = 0; // bytes handed to the native stream
    this.copies = []; // { end, buffer } of poolable copies handed over, in stream order
  }

  // A copy of `chunk` (a BufferSource of at least BATCH_BYTES), in reused memory when it can be.
  copy(chunk) {
    const size = chunk.byteLength;
    const front = this.copies[0];
    let target;
    if (front && front.buffer.byteLength >= size && this.acknowledged() >= front.end) {
      this.copies.shift();
      target = Buffer.from(front.buffer, 0, size);
    } else {
      target = Buffer.allocUnsafeSlow(size);
    }
    target.set(ArrayBuffer.isView(chunk) ? new Uint8Array(chunk.buffer, chunk.byteOffset, size) : new Uint8Array(chunk));
    return target;
  }

  // `bytes`, this layer's own copy, go to the native stream next. Their memory is kept for reuse
  // when it is large: memory of BATCH_BYTES or more at offset 0 is never Node's shared Buffer pool.
  handedOver(bytes) {
    this.handed += bytes.length;
    if (bytes.byteOffset === 0 && bytes.buffer.byteLength >= BATCH_BYTES && this.copies.length < POOL_BUFFERS) {
      this.copies.push({ end: this.handed, buffer: bytes.buffer });
    }
  }

  acknowledged() {
    try {
      return this.native.stats().bytesAcknowledged;
    } catch {
      return 0;
    }
  }

  clear() {
    this.copies = [];
  }
}

// A chunk given to atomicWrite, as the sink receives it. `aborted`: refused for lack of
// flow-control credit, or queued behind a write that was (nothing of it is sent).
class AtomicChunk {
  constructor(chunk) {
    this.chunk = chunk;
    this.aborted = false;
  }
}

function atomicAbortError() {
  return domException('AbortError', "The atomic write does not fit the peer's flow-control window.");
}

// The parts of a send stream its sink and the layer share; kept off the public object.
class SendSink {
  constructor(native, core, stream) {
    this.native = native;
    this.core = core;
    this.stream = stream;
    this.controller = null;
    this.bytesWritten = 0; // W3C [[BytesWritten]]: bytes whose native write completed
    this.committedOffset = 0; // W3C [[CommittedOffset]] (see WebTransportWriter.commit)
    this.inFlightBytes = 0;
    this.inFlightCalls = 0;
    this.pending = null; // W3C [[PendingOperation]]: { resolve, reject } of a sink call waiting
    this.done = false; // closed, aborted or errored: native outcomes are no longer reported
    this.failure = null; // the peer's stop, once seen
    this.batch = []; // copies of small chunks not yet handed to the native stream
    this.batchBytes = 0;
    this.flushScheduled = false;
    // Without native statistics nothing tells when memory may be reused: every copy is fresh.
    this.pool = typeof native.stats === 'function' ? new CopyPool(native) : null;
    this.atomicQueued = []; // AtomicChunks written and not yet taken by the sink, in order
    this.writer = null; // the WebTransportWriter holding the stream's lock, if one does
  }

  start(controller) {
    this.controller = controller;
    controller.signal.addEventListener('abort', () => this.onAbortSignal());
    this.watchStop();
  }

  // The peer's STOP_SENDING, however long after; a session failure is left to the session.
  watchStop() {
    let closed;
    try {
      closed = this.native.closed();
    } catch {
      return; // a call is already pending: the writes report a stop themselves
    }
    closed.wait().then((outcome) => {
      if (outcome !== null && outcome.source === 'stream') this.receivingAborted(fromStreamError(outcome));
    }, ignore);
  }

  write(chunk) {
    if (chunk instanceof AtomicChunk) return this.writeAtomic(chunk);
    if (!isBufferSource(chunk)) return Promise.reject(new TypeError('The chunk is not a BufferSource.'));
    const bytes = this.copyOf(chunk);
    if (bytes.length === 0) return undefined;
    this.inFlightBytes += bytes.length;
    if (bytes.length >= BATCH_BYTES || (this.inFlightCalls === 0 && this.batch.length === 0)) {
      this.flush();
      this.send(bytes);
    } else {
      if (this.batchBytes + bytes.length > BATCH_BYTES) this.flush();
      this.batch.push(bytes);
      this.batchBytes += bytes.length;
      if (!this.flushScheduled) {
        this.flushScheduled = true;
        setImmediate(() => this.flush());
      }
    }
    if (this.hasRoom()) return undefined;
    return new Promise((resolve, reject) => { this.pending = { resolve, reject }; });
  }

  // W3C "write" with atomic true. Without the native writeAtomic (older builds) it is a plain write.
  writeAtomic(atomic) {
    const index = this.atomicQueued.indexOf(atomic);
    if (index !== -1) this.atomicQueued.splice(index, 1);
    if (atomic.aborted) return undefined;
    if (typeof this.native.writeAtomic !== 'function') return this.write(atomic.chunk);
    const { chunk } = atomic;
    if (!isBufferSource(chunk)) return Promise.reject(new TypeError('The chunk is not a BufferSource.'));
    const bytes = this.copyOf(chunk);
    if (bytes.length === 0) return undefined;
    this.flush(); // the bytes written before go first
    this.inFlightBytes += bytes.length;
    this.inFlightCalls++;
    return new Promise((resolve, reject) => {
      this.pending = { resolve, reject };
      const writing = this.native.writeAtomic(bytes);
      // Refused bytes are not the native stream's: they are not counted as handed over.
      writing.then((outcome) => { if (outcome !== false) this.pool?.handedOver(bytes); }, ignore);
      writing.then((outcome) => {
        if (outcome === false) {
          this.inFlightBytes -= bytes.length;
          this.inFlightCalls--;
          this.abortAtomicRequests(atomic);
          this.settlePending(null);
        } else {
          this.written(bytes.length, outcome);
          if (outcome === null) this.settlePending(null);
        }
      }, (error) => this.settlePending(domException('InvalidStateError', error.message)));
    });
  }

  // W3C "abort all atomic write requests", for the atomic write in flight: it and the atomic
  // writes queued behind it fail with AbortError and send nothing; a plain write queued behind
  // errors the stream instead.
  abortAtomicRequests(atomic) {
    atomic.aborted = true;
    if (this.requestsBehind() > this.atomicQueued.length) {
      const error = atomicAbortError();
      this.reset(error);
      this.fail(error);
      return;
    }
    for (const queued of this.atomicQueued) queued.aborted = true;
  }

  // The write requests queued behind the one in flight: a writer's desired size is the
  // high-water mark (1) less the chunks queued, the one in flight among them. A stream locked by
  // another writer (a pipe) is counted by its atomic writes only.
  requestsBehind() {
    let writer = this.writer;
    let temporary = false;
    if (writer === null) {
      if (this.stream.locked) return this.atomicQueued.length;
      writer = new WritableStreamDefaultWriter(this.stream);
      temporary = true;
    }
    const behind = Math.max(0, -(writer.desiredSize ?? 0));
    if (temporary) writer.releaseLock();
    return behind;
  }

  // Hands the batched chunks to the native stream as one write.
  flush() {
    this.flushScheduled = false;
    if (this.batch.length === 0) return;
    const bytes = this.batch.length === 1 ? this.batch[0] : Buffer.concat(this.batch, this.batchBytes);
    this.batch = [];
    this.batchBytes = 0;
    if (!this.done) this.send(bytes);
  }

  // A copy of a chunk the script may reuse once write() returns (W3C "write": a copy of the bytes).
  copyOf(chunk) {
    if (this.pool !== null && chunk.byteLength >= BATCH_BYTES) return this.pool.copy(chunk);
    return copyBufferSource(chunk);
  }

  send(bytes) {
    this.pool?.handedOver(bytes);
    this.inFlightCalls++;
    this.native.write(bytes).then((outcome) => this.written(bytes.length, outcome), ignore);
  }

  hasRoom() {
    return this.inFlightBytes < WRITE_AHEAD_BYTES && this.inFlightCalls < WRITE_AHEAD_CALLS;
  }

  written(size, outcome) {
    this.inFlightBytes -= size;
    this.inFlightCalls--;
    if (this.inFlightCalls === 0) this.flush();
    if (outcome === null) {
      this.bytesWritten += size;
      if (this.pending && this.hasRoom()) this.settlePending(null);
    } else if (outcome.source === 'stream') {
      this.receivingAborted(fromStreamError(outcome));
    }
    // A session failure: the session's cleanup errors the stream with the session's error.
  }

  settlePending(error) {
    const { pending } = this;
    if (!pending) return;
    this.pending = null;
    if (error) pending.reject(error);
    else pending.resolve();
  }

  // FIN after every write made; resolves when the native stream has taken it.
  async close() {
    this.core.sendStreams.delete(this.stream);
    this.flush();
    try {
      await this.native.finish();
    } catch (error) {
      if (!this.done) throw this.core.endError ?? domException('InvalidStateError', error.message);
    } finally {
      this.done = true;
      this.pool?.clear();
    }
    if (this.failure) throw this.failure;
  }

  // RESET_STREAM with the reason's code. Resolves at once: the native reset runs after the writes
  // already handed over, and one of those may be waiting for flow-control credit.
  abort(reason) {
    this.reset(reason);
  }

  // The stream's abort signal fires before a write in flight completes: reset now and reject it.
  onAbortSignal() {
    if (!this.pending) return;
    const { reason } = this.controller.signal;
    this.reset(reason);
    this.settlePending(reason);
  }

  reset(reason) {
    if (this.done) return;
    this.done = true;
    this.pool?.clear();
    this.core.sendStreams.delete(this.stream);
    this.native.reset(codeOfReason(reason)).catch(ignore);
  }

  // The peer stopped the stream (W3C, "receiving aborted").
  receivingAborted(error) {
    if (this.done || !this.core.isOpen()) return;
    this.failure = error;
    this.fail(error);
  }

  // Errors the stream and whatever sink call waits (peer's stop, or the session's cleanup).
  fail(error) {
    this.done = true;
    this.pool?.clear();
    this.core.sendStreams.delete(this.stream);
    this.settlePending(error);
    this.controller.error(error);
  }
}

class WebTransportSendStream extends WritableStream {
  #sink;
  #sendGroup;
  #sendOrder;

  constructor(token, native, core, sendGroup = null, sendOrder = 0) {
    if (token !== kCreate) throw new TypeError('Illegal constructor');
    // start() runs inside super(), so the sink is made first and told its stream after.
    const sink = new SendSink(native, core, null);
    super({
      start: (controller) => sink.start(controller),
      write: (chunk) => sink.write(chunk),
      close: () => sink.close(),
      abort: (reason) => sink.abort(reason),
    });
    sink.stream = this;
    this.#sink = sink;
    this[kCore] = core;
    this.#sendGroup = sendGroup;
    this.#sendOrder = sendOrder;
    regroup(this, null, sendGroup);
    if (sendOrder !== 0) native.setPriority(nativePriority(sendOrder)).catch(ignore);
    core.sendStreams.add(this);
  }

  get sendGroup() {
    return this.#sendGroup;
  }

  set sendGroup(value) {
    const group = settableSendGroup(value, this[kCore]);
    regroup(this, this.#sendGroup, group);
    this.#sendGroup = group;
  }

  get sendOrder() {
    return this.#sendOrder;
  }

  set sendOrder(value) {
    this.#sendOrder = toInt64(value);
    if (!this.#sink.done) this.#sink.native.setPriority(nativePriority(this.#sendOrder)).catch(ignore);
  }

  // bytesWritten as this layer counts it; bytesSent and bytesAcknowledged from the native stream
  // when it reports them (absent otherwise).
  async getStats() {
    const stats = { bytesWritten: this.#sink.bytesWritten };
    const native = this.#sink.native;
    if (typeof native.stats === 'function') {
      try {
        const n = await native.stats();
        if (n && n.bytesSent !== undefined) stats.bytesSent = Math.min(n.bytesSent, stats.bytesWritten);
        if (n && n.bytesAcknowledged !== undefined) {
          stats.bytesAcknowledged = Math.min(n.bytesAcknowledged, stats.bytesSent ?? stats.bytesWritten);
        }
      } catch {
        // a stream whose native side has gone reports what this layer counted
      }
    }
    return stats;
  }

  getWriter() {
    return new WebTransportWriter(this);
  }

  [kStats]() {
    return this.#sink;
  }

  [kFail](error) {
    if (!this.#sink.done) this.#sink.fail(error);
  }

  get [Symbol.toStringTag]() {
    return 'WebTransportSendStream';
  }
}

// WebTransportWriter: a WritableStreamDefaultWriter with atomicWrite and commit.
//
// atomicWrite rejects with AbortError, having sent nothing, when the peer's flow-control window
// left at the time of sending cannot take the whole chunk (see SendSink.writeAtomic). commit()
// records the committed offset, which the native reset does not carry (the QUIC library has no
// RESET_STREAM_AT): an abort resets without a reliable size.
class WebTransportWriter extends WritableStreamDefaultWriter {
  #stream;

  constructor(stream) {
    super(stream);
    this.#stream = stream;
    stream[kStats]().writer = this;
  }

  atomicWrite(chunk) {
    if (this.#stream === undefined) return Promise.reject(new TypeError('The writer has no stream.'));
    const sink = this.#stream[kStats]();
    const atomic = new AtomicChunk(chunk);
    sink.atomicQueued.push(atomic);
    return this.write(atomic).then(() => {
      if (atomic.aborted) throw atomicAbortError();
    }, (error) => {
      const index = sink.atomicQueued.indexOf(atomic);
      if (index !== -1) sink.atomicQueued.splice(index, 1);
      throw atomic.aborted ? atomicAbortError() : error;
    });
  }

  commit() {
    if (this.#stream === undefined) return;
    const sink = this.#stream[kStats]();
    sink.committedOffset = sink.bytesWritten;
  }

  releaseLock() {
    super.releaseLock();
    if (this.#stream !== undefined) {
      const sink = this.#stream[kStats]();
      if (sink.writer === this) sink.writer = null;
    }
    this.#stream = undefined;
  }

  get [Symbol.toStringTag]() {
    return 'WebTransportWriter';
  }
}

module.exports = { WebTransportSendStream, WebTransportWriter, WebTransportError };
