'use strict';
// WebTransportError (W3C WebTransport, "WebTransportError Interface") and the DOMExceptions the
// W3C layer rejects with. Also the one place where the native layer's NapiStreamError values
// become WebTransportErrors, and where an abort or cancel reason becomes a stream error code.

const SOURCES = ['stream', 'session'];
const MAX_CODE = 0xffffffff;

// WebIDL [Clamp] unsigned long: NaN is 0, the value is clamped, halves round to even.
function clampUint32(value) {
  const n = Number(value);
  if (Number.isNaN(n)) return 0;
  const clamped = Math.min(Math.max(n, 0), MAX_CODE);
  const floor = Math.floor(clamped);
  const diff = clamped - floor;
  if (diff < 0.5) return floor;
  if (diff > 0.5) return floor + 1;
  return floor % 2 === 0 ? floor : floor + 1;
}

function toSource(value) {
  const source = value === undefined ? 'stream' : String(value);
  if (!SOURCES.includes(source)) {
    throw new TypeError(`The provided value '${source}' is not a valid enum value of type WebTransportErrorSource.`);
  }
  return source;
}

// Reads WebTransportErrorOptions (W3C) or, for the one-argument form Chromium ships,
// WebTransportErrorInit ({ message, streamErrorCode }) with `source` as well.
function readArguments(args) {
  const [first, second] = args;
  if (args.length === 1 && typeof first === 'object' && first !== null) {
    return { message: first.message === undefined ? '' : String(first.message), options: first };
  }
  if (second !== undefined && second !== null && typeof second !== 'object') {
    throw new TypeError("Failed to construct 'WebTransportError': The provided value is not of type 'WebTransportErrorOptions'.");
  }
  return { message: first === undefined ? '' : String(first), options: second ?? {} };
}

class WebTransportError extends DOMException {
  #source;
  #streamErrorCode;

  constructor(...args) {
    const { message, options } = readArguments(args);
    const source = toSource(options.source);
    const code = options.streamErrorCode;
    super(message, 'WebTransportError');
    this.#source = source;
    this.#streamErrorCode = code === undefined || code === null ? null : clampUint32(code);
  }

  get source() {
    return this.#source;
  }

  get streamErrorCode() {
    return this.#streamErrorCode;
  }

  get [Symbol.toStringTag]() {
    return 'WebTransportError';
  }
}

Object.defineProperties(WebTransportError.prototype, {
  source: { enumerable: true },
  streamErrorCode: { enumerable: true },
});

// A DOMException of one of the standard names ("InvalidStateError", "AbortError", ...).
function domException(name, message) {
  return new DOMException(message, name);
}

// A QuotaExceededError whose quota and requested are null (W3C createBidirectionalStream): the
// global class where the runtime has one, else a DOMException of that name with the two members.
function quotaExceededError(message) {
  if (typeof globalThis.QuotaExceededError === 'function') {
    return new globalThis.QuotaExceededError(message, { quota: null, requested: null });
  }
  const error = new DOMException(message, 'QuotaExceededError');
  Object.defineProperties(error, { quota: { value: null, enumerable: true }, requested: { value: null, enumerable: true } });
  return error;
}

function sessionError(message = 'The session was closed.') {
  return new WebTransportError(message, { source: 'session' });
}

// The WebTransportError for a NapiStreamError of source "stream": the peer's reset or stop.
function fromStreamError(value) {
  const code = value.streamErrorCode === undefined ? null : value.streamErrorCode;
  return new WebTransportError(value.message, { source: 'stream', streamErrorCode: code });
}

// The code an abort (RESET_STREAM) or cancel (STOP_SENDING) sends for `reason`: its
// streamErrorCode when it is a WebTransportError that has one, else 0 (W3C, "abort" and "cancel").
function codeOfReason(reason) {
  if (reason instanceof WebTransportError && reason.streamErrorCode !== null) {
    return Math.min(Math.max(reason.streamErrorCode, 0), MAX_CODE);
  }
  return 0;
}

module.exports = {
  WebTransportError, domException, quotaExceededError, sessionError, fromStreamError, codeOfReason, clampUint32 };
