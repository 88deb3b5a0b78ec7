'use strict';
// WebTransportSessionRequest: one incoming session request of a WebTransportServer, answered once,
// by accept() (a server-side WebTransport results) or reject(status, headers).
//
// What the request shows comes from the NapiRequest: its URL, and, in builds that have them, its
// headers (wire order, pseudo-headers left out of `headers`), origin and offered protocols.
const { domException } = require('./error');
const { adoptSession } = require('./web_transport');
const { kCreate, readMember } = require('./internal');

// [name, value] pairs from a HeadersInit (or an absent one), for the native answer.
function toPairs(init) {
  if (init === undefined || init === null) return [];
  return [...new Headers(init)];
}

function readHeaders(pairs) {
  const headers = new Headers();
  for (const [name, value] of pairs ?? []) {
    if (!name.startsWith(':')) headers.append(name, value);
  }
  return headers;
}

class WebTransportSessionRequest {
  #native;
  #url;
  #headers;
  #origin;
  #protocols;
  #answered = false;
  #onSession;

  // `details`: { url, headers, origin, protocols } as read from the NapiRequest (absent ones
  // undefined).
  constructor(token, nativeRequest, details, onSession) {
    if (token !== kCreate) throw new TypeError('Illegal constructor');
    this.#native = nativeRequest;
    this.#url = details.url;
    this.#headers = readHeaders(details.headers);
    this.#origin = details.origin !== undefined ? details.origin : this.#headers.get('origin');
    this.#protocols = Object.freeze([...(details.protocols ?? [])]);
    this.#onSession = onSession;
  }

  // The request's URL, as a string.
  get url() {
    return this.#url;
  }

  // The request's headers (pseudo-headers left out).
  get headers() {
    return this.#headers;
  }

  // The Origin the client sent, or null (a Node client sends none).
  get origin() {
    return this.#origin ?? null;
  }

  // The application protocols the client offers, in its order.
  get protocols() {
    return this.#protocols;
  }

  // Accepts the request with an optional protocol (one of `protocols`) and response headers;
  // resolves with the session, a WebTransport.
  async accept(options = undefined) {
    const protocol = options?.protocol === undefined || options.protocol === null ? null : String(options.protocol);
    if (protocol !== null && 'protocols' in this.#native && !this.#protocols.includes(protocol)) {
      throw new TypeError(`The protocol '${protocol}' was not offered.`);
    }
    const headers = new Headers(options?.headers ?? {});
    if (headers.has('wt-protocol')) throw new TypeError("The header 'WT-Protocol' is set by the protocol option.");
    this.#answer();
    const pairs = [...headers];
    let answering;
    try {
      answering = this.#native.ok({ protocol: protocol ?? undefined, headers: pairs });
    } catch (error) {
      // Header fields the native layer refuses at the call: the request is still unanswered.
      this.#answered = false;
      throw new TypeError(error.message);
    }
    const session = await answering;
    const transport = adoptSession(session, readMember(session, 'protocol'), readMember(session, 'responseHeaders') ?? pairs);
    this.#onSession(transport);
    return transport;
  }

  // Refuses the request with an HTTP status (not 2xx: any 2xx would establish a session) and
  // optional response headers.
  async reject(status = 404, headers = undefined) {
    const code = Number(status);
    if (!Number.isInteger(code) || code < 100 || code > 999 || (code >= 200 && code < 300)) {
      throw new RangeError(`The status ${status} cannot refuse a session request.`);
    }
    const pairs = toPairs(headers);
    this.#answer();
    let refusing;
    try {
      refusing = this.#native.reject(code, pairs);
    } catch (error) {
      this.#answered = false;
      throw new TypeError(error.message);
    }
    await refusing;
  }

  #answer() {
    if (this.#answered) throw domException('InvalidStateError', 'The request has been answered already.');
    this.#answered = true;
  }

  get [Symbol.toStringTag]() {
    return 'WebTransportSessionRequest';
  }
}

module.exports = { WebTransportSessionRequest };
