'use strict';
// WebTransportBidirectionalStream (W3C WebTransport): the two halves of one bidirectional stream.
const { kCreate } = require('./internal');

class WebTransportBidirectionalStream {
  #readable;
  #writable;

  constructor(token, readable, writable) {
    if (token !== kCreate) throw new TypeError('Illegal constructor');
    this.#readable = readable;
    this.#writable = writable;
  }

  get readable() {
    return this.#readable;
  }

  get writable() {
    return this.#writable;
  }

  get [Symbol.toStringTag]() {
    return 'WebTransportBidirectionalStream';
  }
}

module.exports = { WebTransportBidirectionalStream };
