'use strict';
// WebTransportReceiveStream (W3C WebTransport): a readable byte stream over one NapiRecvStream.
//
// Each pull is one native read: of the BYOB request's size, copied into its view, or of
// up to DEFAULT_READ bytes (whatever has arrived), enqueued as it came (the Buffer's own memory is handed over, not copied).
// Nothing is read ahead of the script (the stream's high-water mark is 0), so flow control reaches
// the peer. The peer's RESET_STREAM errors the stream with a WebTransportError of source "stream".
//
// Threading: everything runs on the JavaScript thread; native calls settle there.
const { fromStreamError, codeOfReason } = require('./error');
const { kCreate, kCore, kFail } = require('./internal');

const DEFAULT_READ = 1024 * 1024;

const ignore = () => {};

// A Uint8Array whose buffer may be handed to a byte stream (enqueue detaches it): the Buffer
// itself when it owns its whole ArrayBuffer, else a copy.
function ownBytes(buffer) {
  if (buffer.byteOffset === 0 && buffer.buffer.byteLength === buffer.byteLength) {
    return new Uint8Array(buffer.buffer, 0, buffer.byteLength);
  }
  return new Uint8Array(buffer);
}

class ReceiveSource {
  constructor(native, core) {
    this.native = native;
    this.core = core;
    this.stream = null;
    this.controller = null;
    this.bytesRead = 0;
    this.done = false; // closed, cancelled or errored
  }

  async pull(controller) {
    const request = controller.byobRequest;
    const view = request ? request.view : null;
    for (;;) {
      let chunk;
      try {
        chunk = await this.native.read(view ? view.byteLength : DEFAULT_READ);
      } catch {
        return; // read after stop(): the stream was cancelled already
      }
      if (this.done) return;
      if (chunk === null) {
        this.done = true;
        this.core.receiveStreams.delete(this.stream);
        controller.close();
        if (request) request.respond(0);
        return;
      }
      if (!Buffer.isBuffer(chunk)) {
        if (chunk.source === 'stream') this.sendingAborted(fromStreamError(chunk));
        return; // a session failure: the session's cleanup errors the stream
      }
      if (chunk.length === 0) continue;
      this.bytesRead += chunk.length;
      if (request) {
        new Uint8Array(view.buffer, view.byteOffset, view.byteLength).set(chunk);
        request.respond(chunk.length);
      } else {
        controller.enqueue(ownBytes(chunk));
      }
      return;
    }
  }

  // STOP_SENDING with the reason's code. Resolves at once: the native stop runs after a read
  // already pending, which may wait for data.
  cancel(reason) {
    if (this.done) return;
    this.done = true;
    this.core.receiveStreams.delete(this.stream);
    this.native.stop(codeOfReason(reason)).catch(ignore);
  }

  // The peer reset the stream (W3C, "sending aborted").
  sendingAborted(error) {
    if (!this.core.isOpen()) return;
    this.fail(error);
  }

  fail(error) {
    this.done = true;
    this.core.receiveStreams.delete(this.stream);
    this.controller.error(error);
  }
}

class WebTransportReceiveStream extends ReadableStream {
  #source;

  constructor(token, native, core) {
    if (token !== kCreate) throw new TypeError('Illegal constructor');
    const source = new ReceiveSource(native, core);
    super({
      type: 'bytes',
      start: (controller) => { source.controller = controller; },
      pull: (controller) => source.pull(controller),
      cancel: (reason) => source.cancel(reason),
    });
    source.stream = this;
    this.#source = source;
    this[kCore] = core;
    core.receiveStreams.add(this);
  }

  // bytesRead as this layer counts it (bytes handed to the stream's readers); bytesReceived from
  // the native stream when it reports it (absent otherwise).
  async getStats() {
    const { native, bytesRead } = this.#source;
    const stats = {};
    if (typeof native.stats === 'function') {
      try {
        const n = await native.stats();
        if (n && n.bytesReceived !== undefined) stats.bytesReceived = Math.max(n.bytesReceived, bytesRead);
      } catch {
        // a stream whose native side has gone reports what this layer counted
      }
    }
    stats.bytesRead = bytesRead;
    return stats;
  }

  [kFail](error) {
    if (!this.#source.done) this.#source.fail(error);
  }

  get [Symbol.toStringTag]() {
    return 'WebTransportReceiveStream';
  }
}

module.exports = { WebTransportReceiveStream };
