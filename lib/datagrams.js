'use strict';
// WebTransportDatagramDuplexStream and WebTransportDatagramsWritable (W3C WebTransport).
//
// Incoming: once the session is connected, one native recvDatagram is always pending; each
// datagram joins the incoming queue, which drops from its head beyond incomingMaxBufferedDatagrams
// (counted as droppedIncoming) and past incomingMaxAge (expiredIncoming). The readable (a default
// or, with datagramsReadableType "bytes", a byte stream, high-water mark 0) takes from that queue.
//
// Outgoing: each writable queues its datagrams (dropping those past outgoingMaxAge, counted as
// expiredOutgoing) until the session is connected, then hands them to the native sendDatagram,
// which takes each at once; a write resolves while its writable's queue is shorter than
// outgoingMaxBufferedDatagrams, else when its datagram leaves the queue.
//
// Threading: everything runs on the JavaScript thread.
const { domException } = require('./error');
const { isBufferSource, copyBufferSource, toInt64 } = require('./options');
const { isSendGroup, settableSendGroup } = require('./send_group');
const { kCreate, kCore, kFail } = require('./internal');

const DEFAULT_INCOMING_MAX_BUFFERED = 1024;
const DEFAULT_OUTGOING_MAX_BUFFERED = 1024;
// The datagram size assumed before the session is connected (a QUIC datagram of the minimum
// 1200-byte UDP payload holds about this much): larger writes made then are dropped.
const MAX_DATAGRAM_SIZE_BEFORE_CONNECTED = 1150;

const now = () => performance.now();

// A FIFO over an array with a moving head: push and shift in constant time.
class Queue {
  constructor() {
    this.items = [];
    this.head = 0;
  }

  get length() {
    return this.items.length - this.head;
  }

  push(item) {
    this.items.push(item);
  }

  peek() {
    return this.items[this.head];
  }

  shift() {
    const item = this.items[this.head];
    this.items[this.head++] = undefined;
    if (this.head > 1024 && this.head * 2 > this.items.length) {
      this.items = this.items.slice(this.head);
      this.head = 0;
    }
    return item;
  }

  clear() {
    const items = this.items.slice(this.head);
    this.items = [];
    this.head = 0;
    return items;
  }
}

// WebIDL unrestricted double? for the max-age attributes: negative or NaN throws, 0 means none.
function toMaxAge(value) {
  if (value === null) return null;
  const n = Number(value);
  if (Number.isNaN(n) || n < 0) throw new RangeError('The age must be a non-negative number.');
  return n === 0 ? null : n;
}

// WebIDL unsigned long for the buffer sizes, at least 1.
function toMaxBuffered(value) {
  return Math.max(Number(value) >>> 0, 1);
}

class WebTransportDatagramsWritable extends WritableStream {
  #duplex;
  #sendGroup;
  #sendOrder;

  constructor(token, duplex, sendGroup, sendOrder) {
    if (token !== kCreate) throw new TypeError('Illegal constructor');
    let writable = null;
    let controller = null;
    super({
      start: (c) => { controller = c; },
      write: (chunk) => duplex.writeDatagram(writable, chunk),
    });
    writable = this;
    this.queue = new Queue(); // W3C [[OutgoingDatagramsQueue]]: { bytes, timestamp, resolve }
    this[kFail] = (error) => controller.error(error);
    this.#duplex = duplex;
    this.#sendGroup = sendGroup;
    this.#sendOrder = sendOrder;
    this[kCore] = duplex.core;
  }

  get sendGroup() {
    return this.#sendGroup;
  }

  set sendGroup(value) {
    const group = settableSendGroup(value, this[kCore]);
    this.#sendGroup = group;
  }

  get sendOrder() {
    return this.#sendOrder;
  }

  set sendOrder(value) {
    this.#sendOrder = toInt64(value);
  }

  get [Symbol.toStringTag]() {
    return 'WebTransportDatagramsWritable';
  }
}

class WebTransportDatagramDuplexStream {
  #readable;
  #readableType;
  #writables = new Set();
  #writable;
  #incoming = new Queue(); // W3C [[IncomingDatagramsQueue]]: { bytes, timestamp }
  #pullPending = null; // W3C [[IncomingDatagramsPullPromise]]: its resolve
  #readableController = null;
  #incomingMaxBuffered = DEFAULT_INCOMING_MAX_BUFFERED;
  #incomingMaxAge = null;
  #outgoingMaxBuffered = DEFAULT_OUTGOING_MAX_BUFFERED;
  #outgoingMaxAge = null;
  #counts = { droppedIncoming: 0, expiredIncoming: 0, expiredOutgoing: 0 };

  constructor(token, core, readableType) {
    if (token !== kCreate) throw new TypeError('Illegal constructor');
    this.core = core;
    this.#readableType = readableType;
    const source = {
      start: (controller) => { this.#readableController = controller; },
      pull: (controller) => this.#pull(controller),
    };
    if (readableType === 'bytes') source.type = 'bytes';
    this.#readable = new ReadableStream(source, readableType === 'bytes' ? undefined : { highWaterMark: 0 });
    this.#writable = this.createWritable();
  }

  createWritable(options) {
    if (options !== undefined && options !== null && typeof options !== 'object') {
      throw new TypeError("The provided value is not of type 'WebTransportSendOptions'.");
    }
    const sendGroup = options?.sendGroup ?? null;
    if (sendGroup !== null && !isSendGroup(sendGroup)) {
      throw new TypeError("Failed to read the 'sendGroup' property: it is not of type 'WebTransportSendGroup'.");
    }
    if (sendGroup !== null && sendGroup[kCore] !== this.core) throw new TypeError('The send group belongs to another WebTransport.');
    if (!this.core.isOpen()) throw domException('InvalidStateError', 'The WebTransport is closed.');
    const sendOrder = options?.sendOrder === undefined ? 0 : toInt64(options.sendOrder);
    const writable = new WebTransportDatagramsWritable(kCreate, this, sendGroup, sendOrder);
    this.#writables.add(writable);
    return writable;
  }

  get readable() {
    return this.#readable;
  }

  // The writable that createWritable() made first; Chromium still ships this attribute.
  get writable() {
    return this.#writable;
  }

  get maxDatagramSize() {
    const { session } = this.core;
    return session ? session.maxDatagramSize() : MAX_DATAGRAM_SIZE_BEFORE_CONNECTED;
  }

  get incomingMaxAge() {
    return this.#incomingMaxAge;
  }

  set incomingMaxAge(value) {
    this.#incomingMaxAge = toMaxAge(value);
  }

  get outgoingMaxAge() {
    return this.#outgoingMaxAge;
  }

  set outgoingMaxAge(value) {
    this.#outgoingMaxAge = toMaxAge(value);
  }

  get incomingMaxBufferedDatagrams() {
    return this.#incomingMaxBuffered;
  }

  set incomingMaxBufferedDatagrams(value) {
    this.#incomingMaxBuffered = toMaxBuffered(value);
  }

  get outgoingMaxBufferedDatagrams() {
    return this.#outgoingMaxBuffered;
  }

  set outgoingMaxBufferedDatagrams(value) {
    this.#outgoingMaxBuffered = toMaxBuffered(value);
  }

  get [Symbol.toStringTag]() {
    return 'WebTransportDatagramDuplexStream';
  }

  // --- used by the session ---

  // What this layer dropped, for getStats().
  counts() {
    return { ...this.#counts };
  }

  // The session is connected: send what was written meanwhile, and receive from now on.
  connected(session) {
    for (const writable of this.#writables) this.sendQueued(writable);
    this.#receive(session);
  }

  async #receive(session) {
    for (;;) {
      let bytes;
      try {
        bytes = await session.recvDatagram();
      } catch {
        return; // the session ended; its cleanup closes or errors the readable
      }
      if (!this.core.isOpen()) return;
      this.#received(bytes);
    }
  }

  // W3C receiveDatagrams for one datagram.
  #received(bytes) {
    const queue = this.#incoming;
    queue.push({ bytes, timestamp: now() });
    while (queue.length > this.#incomingMaxBuffered) {
      queue.shift();
      this.#counts.droppedIncoming++;
    }
    this.#expireIncoming();
    if (queue.length > 0 && this.#pullPending) {
      const resolve = this.#pullPending;
      this.#pullPending = null;
      resolve(this.#deliver(this.#readableController, queue.shift().bytes));
    }
  }

  #expireIncoming() {
    const queue = this.#incoming;
    const maxAge = this.#incomingMaxAge;
    if (maxAge === null) return;
    const oldest = now() - maxAge;
    while (queue.length > 0 && queue.peek().timestamp < oldest) {
      queue.shift();
      this.#counts.expiredIncoming++;
    }
  }

  // W3C pullDatagrams.
  #pull(controller) {
    this.#expireIncoming();
    if (this.#incoming.length === 0) {
      return new Promise((resolve) => { this.#pullPending = resolve; });
    }
    return this.#deliver(controller, this.#incoming.shift().bytes);
  }

  // Hands one datagram to the readable; a rejected promise errors it (a BYOB view too small or of
  // elements wider than a byte, as the W3C text says).
  #deliver(controller, bytes) {
    const view = this.#readableType === 'bytes' && controller.byobRequest ? controller.byobRequest.view : null;
    if (view) {
      if (view.byteLength < bytes.length) return Promise.reject(new RangeError('The datagram does not fit the view.'));
      if (!(view instanceof Uint8Array || view instanceof Uint8ClampedArray || view instanceof Int8Array)) {
        return Promise.reject(new TypeError('The view must be of single-byte elements.'));
      }
      new Uint8Array(view.buffer, view.byteOffset, view.byteLength).set(bytes);
      controller.byobRequest.respond(bytes.length);
      return undefined;
    }
    const chunk = this.#readableType === 'bytes' ? new Uint8Array(bytes)
      : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    controller.enqueue(chunk);
    return undefined;
  }

  // W3C writeDatagrams.
  writeDatagram(writable, chunk) {
    const timestamp = now();
    if (!isBufferSource(chunk)) return Promise.reject(new TypeError('The chunk is not a BufferSource.'));
    if (this.maxDatagramSize < chunk.byteLength) return undefined;
    const bytes = copyBufferSource(chunk);
    let resolve;
    const promise = new Promise((r) => { resolve = r; });
    writable.queue.push({ bytes, timestamp, resolve });
    if (writable.queue.length < this.#outgoingMaxBuffered) resolve();
    this.sendQueued(writable);
    return promise;
  }

  // W3C sendDatagrams: expired datagrams are dropped, the rest go to the native session while
  // it is connected (it takes each at once).
  sendQueued(writable) {
    const { queue } = writable;
    const maxAge = this.#outgoingMaxAge;
    if (maxAge !== null) {
      const oldest = now() - maxAge;
      while (queue.length > 0 && queue.peek().timestamp < oldest) {
        queue.shift().resolve();
        this.#counts.expiredOutgoing++;
      }
    }
    const { session } = this.core;
    if (this.core.state !== 'connected' || !session) return;
    const maxSize = session.maxDatagramSize();
    while (queue.length > 0) {
      const { bytes, resolve } = queue.shift();
      if (bytes.length <= maxSize) {
        try {
          session.sendDatagram(bytes);
        } catch {
          // the session has ended or the peer takes no datagrams: the datagram is lost
        }
      }
      resolve();
    }
  }

  // The session's cleanup: queued datagrams are discarded; with `closeInfo` the streams close,
  // otherwise they are errored with `error`.
  cleanup(error, closeInfo) {
    this.#incoming.clear();
    for (const writable of this.#writables) {
      for (const { resolve } of writable.queue.clear()) resolve();
    }
    const controller = this.#readableController;
    const pending = this.#pullPending;
    this.#pullPending = null;
    if (closeInfo) {
      // A writer holding a writable keeps it from being closed from here: it is errored instead.
      for (const writable of this.#writables) {
        if (!writable.locked) writable.close().catch(() => {});
        else writable[kFail](error);
      }
      try {
        controller.close();
        if (controller.byobRequest) controller.byobRequest.respond(0);
      } catch {
        // already closed or cancelled by the script
      }
    } else {
      for (const writable of this.#writables) writable[kFail](error);
      try {
        controller.error(error);
      } catch {
        // already closed or cancelled by the script
      }
    }
    if (pending) pending();
  }
}

module.exports = { WebTransportDatagramDuplexStream, WebTransportDatagramsWritable };
