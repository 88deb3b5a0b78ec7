'use strict';
// The W3C layer's argument conversions: the WebTransport URL and WebTransportOptions, close info,
// send options, and the WebIDL number conversions they use. Each throws what the W3C WebTransport
// text or WebIDL says (TypeError for a wrong type, SyntaxError or NotSupportedError from the
// constructor's own steps) and returns plain values the classes use as they are.
const { domException } = require('./error');

const CONGESTION_CONTROLS = ['default', 'throughput', 'low-latency'];
const MAX_REASON_BYTES = 1024;
const MAX_PROTOCOL_LENGTH = 512;
const INT32_MIN = -0x80000000;
const INT32_MAX = 0x7fffffff;

// WebIDL USVString: lone surrogates become U+FFFD.
function toUSVString(value) {
  const text = String(value);
  return typeof text.toWellFormed === 'function' ? text.toWellFormed()
    : text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
}

function toBoolean(value, fallback = false) {
  return value === undefined ? fallback : Boolean(value);
}

// WebIDL unsigned long (no [EnforceRange]): ToNumber, then modulo 2^32.
function toUint32(value) {
  return Number(value) >>> 0;
}

// WebIDL long long: ToNumber, truncated, modulo 2^64 as a signed value; NaN and infinities are 0.
function toInt64(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return 0;
  const truncated = Math.trunc(n);
  if (Number.isSafeInteger(truncated)) return truncated === 0 ? 0 : truncated;
  return Number(BigInt.asIntN(64, BigInt(truncated)));
}

// WebIDL [EnforceRange] unsigned short?: null stays null; anything not an integer in range throws.
function toEnforcedUint16OrNull(value, name) {
  if (value === undefined || value === null) return null;
  const n = Number(value);
  if (!Number.isFinite(n)) throw new TypeError(`${name} is not a finite number.`);
  const truncated = Math.trunc(n);
  if (truncated < 0 || truncated > 0xffff) throw new TypeError(`${name} is outside the range of an unsigned short.`);
  return truncated;
}

function toEnum(value, allowed, typeName) {
  const text = String(value);
  if (!allowed.includes(text)) {
    throw new TypeError(`The provided value '${text}' is not a valid enum value of type ${typeName}.`);
  }
  return text;
}

function isBufferSource(value) {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value) ||
    (typeof SharedArrayBuffer !== 'undefined' && value instanceof SharedArrayBuffer);
}

// A copy of a BufferSource's bytes as a Buffer.
function copyBufferSource(value) {
  if (value instanceof ArrayBuffer || (typeof SharedArrayBuffer !== 'undefined' && value instanceof SharedArrayBuffer)) {
    return Buffer.from(new Uint8Array(value));
  }
  return Buffer.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
}

function toSequence(value, name) {
  if (value === undefined) return [];
  if (value === null || typeof value !== 'object' || typeof value[Symbol.iterator] !== 'function') {
    throw new TypeError(`${name} is not iterable.`);
  }
  return [...value];
}

// The constructor's URL steps: an absolute URL (there is no document base in Node), scheme https,
// no fragment (an empty one counts).
function parseWebTransportUrl(input) {
  let url;
  try {
    url = new URL(toUSVString(input));
  } catch {
    throw domException('SyntaxError', `Invalid URL '${String(input)}'.`);
  }
  if (url.protocol !== 'https:') throw domException('SyntaxError', `The URL's scheme must be 'https'; '${url.protocol.slice(0, -1)}' is not allowed.`);
  if (url.href.includes('#')) throw domException('SyntaxError', 'The URL contains a fragment identifier.');
  return url;
}

function toHashes(value) {
  return toSequence(value, 'serverCertificateHashes').map((hash) => {
    if (hash === null || typeof hash !== 'object') throw new TypeError('A WebTransportHash must be an object.');
    if (hash.algorithm === undefined) throw new TypeError("Required member 'algorithm' is undefined in WebTransportHash.");
    if (hash.value === undefined) throw new TypeError("Required member 'value' is undefined in WebTransportHash.");
    if (!isBufferSource(hash.value)) throw new TypeError("WebTransportHash's 'value' is not a BufferSource.");
    return { algorithm: String(hash.algorithm), value: copyBufferSource(hash.value) };
  });
}

// The constructor's protocol rule: no duplicates, 1 to 512 characters each, every character
// printable ASCII (a structured-field string's characters, W3C "protocols" and the IETF overview).
function checkProtocols(protocols) {
  const seen = new Set();
  for (const protocol of protocols) {
    if (seen.has(protocol)) throw domException('SyntaxError', `The protocol '${protocol}' is offered twice.`);
    seen.add(protocol);
    if (protocol.length === 0 || protocol.length > MAX_PROTOCOL_LENGTH || !/^[\x20-\x7e]*$/.test(protocol)) {
      throw domException('SyntaxError', `The protocol '${protocol}' is not a valid protocol name.`);
    }
  }
}

// WebTransportOptions, converted (members in WebIDL's lexicographic order), then the constructor's
// own checks. `rejectUnauthorized` is this module's own, Node-only member.
function readWebTransportOptions(options) {
  if (options !== undefined && options !== null && typeof options !== 'object') {
    throw new TypeError("The provided value is not of type 'WebTransportOptions'.");
  }
  const o = options ?? {};
  const read = {
    allowPooling: toBoolean(o.allowPooling),
    anticipatedConcurrentIncomingBidirectionalStreams:
      toEnforcedUint16OrNull(o.anticipatedConcurrentIncomingBidirectionalStreams, 'anticipatedConcurrentIncomingBidirectionalStreams'),
    anticipatedConcurrentIncomingUnidirectionalStreams:
      toEnforcedUint16OrNull(o.anticipatedConcurrentIncomingUnidirectionalStreams, 'anticipatedConcurrentIncomingUnidirectionalStreams'),
    congestionControl: o.congestionControl === undefined ? 'default'
      : toEnum(o.congestionControl, CONGESTION_CONTROLS, 'WebTransportCongestionControl'),
    datagramsReadableType: o.datagramsReadableType === undefined ? undefined
      : toEnum(o.datagramsReadableType, ['bytes'], 'ReadableStreamType'),
    headers: o.headers,
    protocols: toSequence(o.protocols, 'protocols').map(String),
    rejectUnauthorized: toBoolean(o.rejectUnauthorized, true),
    requireUnreliable: toBoolean(o.requireUnreliable),
    serverCertificateHashes: toHashes(o.serverCertificateHashes),
  };
  if (read.allowPooling && read.serverCertificateHashes.length > 0) {
    throw domException('NotSupportedError', 'serverCertificateHashes cannot be used with allowPooling.');
  }
  checkProtocols(read.protocols);
  read.headers = requestHeaders(read.headers);
  return read;
}

// The request headers a script gave: a Headers object filled with them (TypeError for a bad
// name or value), refusing WT-Available-Protocols, which the protocols option owns.
function requestHeaders(init) {
  const headers = new Headers(init === undefined ? {} : init);
  if (headers.has('wt-available-protocols')) {
    throw new TypeError("The header 'WT-Available-Protocols' is set by the protocols option.");
  }
  return headers;
}

// The maximal prefix of `reason` whose UTF-8 encoding fits 1024 bytes, cut between characters
// (W3C, close()).
function truncateReason(reason) {
  if (Buffer.byteLength(reason, 'utf8') <= MAX_REASON_BYTES) return reason;
  let bytes = 0;
  let end = 0;
  for (const ch of reason) {
    const size = Buffer.byteLength(ch, 'utf8');
    if (bytes + size > MAX_REASON_BYTES) break;
    bytes += size;
    end += ch.length;
  }
  return reason.slice(0, end);
}

// WebTransportCloseInfo: { closeCode = 0, reason = "" }.
function readCloseInfo(closeInfo) {
  if (closeInfo !== undefined && closeInfo !== null && typeof closeInfo !== 'object') {
    throw new TypeError("The provided value is not of type 'WebTransportCloseInfo'.");
  }
  const info = closeInfo ?? {};
  return {
    closeCode: info.closeCode === undefined ? 0 : toUint32(info.closeCode),
    reason: info.reason === undefined ? '' : toUSVString(info.reason),
  };
}

// WebTransportSendStreamOptions (and WebTransportSendOptions, which lacks waitUntilAvailable).
// `isSendGroup` tells a WebTransportSendGroup from anything else.
function readSendOptions(options, isSendGroup) {
  if (options !== undefined && options !== null && typeof options !== 'object') {
    throw new TypeError("The provided value is not of type 'WebTransportSendOptions'.");
  }
  const o = options ?? {};
  const sendGroup = o.sendGroup ?? null;
  if (sendGroup !== null && !isSendGroup(sendGroup)) {
    throw new TypeError("Failed to read the 'sendGroup' property: it is not of type 'WebTransportSendGroup'.");
  }
  return {
    sendGroup,
    sendOrder: o.sendOrder === undefined ? 0 : toInt64(o.sendOrder),
    waitUntilAvailable: toBoolean(o.waitUntilAvailable),
  };
}

// The native priority of a send order: larger is sent first in both; clamped to 32 bits.
function nativePriority(sendOrder) {
  return Math.min(Math.max(sendOrder, INT32_MIN), INT32_MAX);
}

module.exports = {
  parseWebTransportUrl, readWebTransportOptions, readCloseInfo, readSendOptions, truncateReason,
  requestHeaders, nativePriority, isBufferSource, copyBufferSource, toUSVString, toUint32, toInt64,
};
