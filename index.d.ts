// Type declarations of webtransport-native: WebTransport over HTTP/3 for Node.js, client and server.
//
// Two layers. The first section is the W3C WebTransport API (WebTransport, its streams, datagrams
// and errors) and WebTransportServer, its server in the same idiom, written in JavaScript (lib/)
// over the native classes. The second is those native classes (Napi*), which keep their own
// contract.

/// <reference types="node" />

// ===== W3C WebTransport API and WebTransportServer =====

/** A BufferSource: an ArrayBuffer or a view on one. */
export type WebTransportBufferSource = ArrayBuffer | ArrayBufferView;
/** What `new Headers(init)` takes. */
export type WebTransportHeadersInit = ConstructorParameters<typeof Headers>[0];

export type WebTransportReliabilityMode = 'pending' | 'reliable-only' | 'supports-unreliable';
export type WebTransportCongestionControl = 'default' | 'throughput' | 'low-latency';
export type WebTransportErrorSource = 'stream' | 'session';

export interface WebTransportHash {
  /** Only "sha-256" (ASCII case-insensitive) is used; hashes of other algorithms are ignored. */
  algorithm: string;
  value: WebTransportBufferSource;
}

export interface WebTransportOptions {
  /** Accepted; the session always has a connection of its own (pooling is allowed, not required). */
  allowPooling?: boolean;
  requireUnreliable?: boolean;
  headers?: WebTransportHeadersInit;
  /**
   * Pins the server's certificate; without hashes it is verified against the system's roots. A
   * pinned certificate must also meet the W3C custom certificate requirements: X.509 version 3,
   * valid now, for at most 14 days, with an ECDSA P-256 / P-384 or Ed25519 key (never RSA);
   * otherwise `ready` rejects with a WebTransportError of source "session" saying which.
   */
  serverCertificateHashes?: WebTransportHash[];
  /** Accepted; `congestionControl` reports "default", the one algorithm used. */
  congestionControl?: WebTransportCongestionControl;
  anticipatedConcurrentIncomingUnidirectionalStreams?: number | null;
  anticipatedConcurrentIncomingBidirectionalStreams?: number | null;
  protocols?: string[];
  datagramsReadableType?: 'bytes';
  /**
   * Node only (not W3C): `false` accepts any server certificate, for tests. Ignored when
   * `serverCertificateHashes` is given. Default `true`.
   */
  rejectUnauthorized?: boolean;
}

export interface WebTransportCloseInfo {
  closeCode?: number;
  /** Sent cut to 1024 bytes of UTF-8, between characters. */
  reason?: string;
}

export interface WebTransportSendOptions {
  sendGroup?: WebTransportSendGroup | null;
  /** Larger is sent first (the native priority, clamped to 32 bits). */
  sendOrder?: number;
}

export interface WebTransportSendStreamOptions extends WebTransportSendOptions {
  /**
   * `true` waits until the peer's stream limit allows a new stream; `false` (the default) rejects
   * with a QuotaExceededError (`quota` and `requested` null) when it allows none now.
   */
  waitUntilAvailable?: boolean;
}

export interface WebTransportDatagramStats {
  droppedIncoming?: number;
  expiredIncoming?: number;
  expiredOutgoing?: number;
  lostOutgoing?: number;
}

/** Members the native build does not report are absent. */
export interface WebTransportConnectionStats {
  bytesSent?: number;
  bytesSentOverhead?: number;
  bytesAcknowledged?: number;
  packetsSent?: number;
  bytesLost?: number;
  packetsLost?: number;
  bytesReceived?: number;
  packetsReceived?: number;
  smoothedRtt?: number;
  rttVariation?: number;
  minRtt?: number;
  datagrams: WebTransportDatagramStats;
  estimatedSendRate: number | null;
  atSendCapacity: boolean;
}

export interface WebTransportSendStreamStats {
  bytesWritten?: number;
  bytesSent?: number;
  bytesAcknowledged?: number;
}

export interface WebTransportReceiveStreamStats {
  bytesReceived?: number;
  bytesRead?: number;
}

export interface WebTransportErrorOptions {
  source?: WebTransportErrorSource;
  streamErrorCode?: number | null;
}

/** The one-dictionary form of the constructor that Chromium and Firefox ship. */
export interface WebTransportErrorInit extends WebTransportErrorOptions {
  message?: string;
}

/** W3C WebTransportError: a DOMException named "WebTransportError". */
export declare class WebTransportError extends DOMException {
  constructor(message?: string, options?: WebTransportErrorOptions);
  constructor(init: WebTransportErrorInit);
  readonly source: WebTransportErrorSource;
  /** The stream error code of a reset or stop, or null. */
  readonly streamErrorCode: number | null;
}

export declare class WebTransportSendGroup {
  private constructor();
  getStats(): Promise<WebTransportSendStreamStats>;
}

/** A WritableStream of bytes: `abort(e)` resets with e.streamErrorCode (or 0), close() finishes. */
export declare class WebTransportSendStream extends WritableStream<WebTransportBufferSource> {
  private constructor();
  sendGroup: WebTransportSendGroup | null;
  sendOrder: number;
  getStats(): Promise<WebTransportSendStreamStats>;
  getWriter(): WebTransportWriter;
}

/**
 * A WritableStreamDefaultWriter with atomicWrite and commit. atomicWrite rejects with an
 * AbortError, having sent nothing of the chunk, when the peer's flow-control window left after the
 * bytes written before cannot take it whole; atomic writes queued behind it are refused with it,
 * and a plain write queued behind it errors the stream. commit() is recorded, but a reset carries
 * no reliable size (the QUIC library has no RESET_STREAM_AT).
 */
export declare class WebTransportWriter extends WritableStreamDefaultWriter<WebTransportBufferSource> {
  constructor(stream: WebTransportSendStream);
  atomicWrite(chunk?: WebTransportBufferSource): Promise<void>;
  commit(): void;
}

/** A readable byte stream (BYOB readers work); `cancel(e)` sends STOP_SENDING with e.streamErrorCode (or 0). */
export declare class WebTransportReceiveStream extends ReadableStream<Uint8Array> {
  private constructor();
  getStats(): Promise<WebTransportReceiveStreamStats>;
}

export declare class WebTransportBidirectionalStream {
  private constructor();
  readonly readable: WebTransportReceiveStream;
  readonly writable: WebTransportSendStream;
}

export declare class WebTransportDatagramsWritable extends WritableStream<WebTransportBufferSource> {
  private constructor();
  sendGroup: WebTransportSendGroup | null;
  sendOrder: number;
}

export declare class WebTransportDatagramDuplexStream {
  private constructor();
  createWritable(options?: WebTransportSendOptions): WebTransportDatagramsWritable;
  readonly readable: ReadableStream<Uint8Array>;
  /** The writable createWritable() made first (the attribute Chromium still ships). */
  readonly writable: WebTransportDatagramsWritable;
  readonly maxDatagramSize: number;
  incomingMaxAge: number | null;
  outgoingMaxAge: number | null;
  incomingMaxBufferedDatagrams: number;
  outgoingMaxBufferedDatagrams: number;
}

/** W3C WebTransport: a client session (`new WebTransport(url)`), or a server's accepted session. */
export declare class WebTransport {
  /** Throws SyntaxError for a URL that does not parse, is not https, or has a fragment. */
  constructor(url: string | URL, options?: WebTransportOptions);
  getStats(): Promise<WebTransportConnectionStats>;
  /** Rejects NotSupportedError where the native build cannot export keying material. */
  exportKeyingMaterial(label: WebTransportBufferSource, context: WebTransportBufferSource, outputLength: number): Promise<Uint8Array>;
  readonly ready: Promise<void>;
  readonly reliability: WebTransportReliabilityMode;
  readonly congestionControl: WebTransportCongestionControl;
  anticipatedConcurrentIncomingUnidirectionalStreams: number | null;
  anticipatedConcurrentIncomingBidirectionalStreams: number | null;
  readonly responseHeaders: Headers | null;
  readonly protocol: string;
  /** Resolves with the close info either side closed with; rejects WebTransportError when the session failed. */
  readonly closed: Promise<WebTransportCloseInfo>;
  readonly draining: Promise<void>;
  close(closeInfo?: WebTransportCloseInfo): void;
  readonly datagrams: WebTransportDatagramDuplexStream;
  createBidirectionalStream(options?: WebTransportSendStreamOptions): Promise<WebTransportBidirectionalStream>;
  readonly incomingBidirectionalStreams: ReadableStream<WebTransportBidirectionalStream>;
  createUnidirectionalStream(options?: WebTransportSendStreamOptions): Promise<WebTransportSendStream>;
  readonly incomingUnidirectionalStreams: ReadableStream<WebTransportReceiveStream>;
  createSendGroup(): WebTransportSendGroup;
  /** false: HTTP/3 only. */
  static readonly supportsReliableOnly: boolean;
}

export interface WebTransportServerOptions {
  /** An IP address literal; default "::". */
  host?: string;
  /** Default 443; 0 picks a free port (see `address` once `ready`). */
  port?: number;
  /** PEM certificate chain. */
  cert: string | Buffer;
  /** PEM private key. */
  key: string | Buffer;
}

export interface WebTransportServerAddress {
  address: string;
  family: 'IPv4' | 'IPv6';
  port: number;
}

export interface WebTransportAcceptOptions {
  /** One of the request's `protocols`. */
  protocol?: string;
  headers?: WebTransportHeadersInit;
}

export interface WebTransportShutdownOptions {
  /** How long open sessions may take to close by themselves; default 0. */
  graceMs?: number;
  /** What the sessions still open afterwards are closed with. */
  closeCode?: number;
  reason?: string;
}

/** An incoming session request, answered once. */
export declare class WebTransportSessionRequest {
  private constructor();
  readonly url: string;
  /** The request's headers, pseudo-headers left out (empty where the native build shows none). */
  readonly headers: Headers;
  readonly origin: string | null;
  readonly protocols: readonly string[];
  /** A second answer throws InvalidStateError. */
  accept(options?: WebTransportAcceptOptions): Promise<WebTransport>;
  /** `status`: 100 to 999, not 2xx; default 404. */
  reject(status?: number, headers?: WebTransportHeadersInit): Promise<void>;
}

/** A WebTransport server; its session requests are `requests` and its async iteration. */
export declare class WebTransportServer implements AsyncIterable<WebTransportSessionRequest> {
  constructor(options: WebTransportServerOptions);
  /** Resolves once listening; rejects when the address, certificate or key is refused. */
  readonly ready: Promise<void>;
  /** Once listening; null before. */
  readonly address: WebTransportServerAddress | null;
  readonly requests: ReadableStream<WebTransportSessionRequest>;
  /** Leaving the loop early does not close the server. */
  [Symbol.asyncIterator](): AsyncIterator<WebTransportSessionRequest>;
  /** Stops accepting; open sessions stay open. */
  close(): Promise<void>;
  /** Stops accepting, lets sessions drain for up to `graceMs`, then closes those still open. */
  shutdown(options?: WebTransportShutdownOptions): Promise<void>;
}

// ===== Native classes (webtransport.node) =====
//
// Errors reach scripts in three forms:
// - thrown synchronously: argument and receiver errors (every method), and the failures of the
//   synchronous methods; an `Error` with `message` and `code` (a Node-API status name such as
//   "InvalidArg", "NumberExpected", or "GenericFailure" for every failure of the system's own logic).
//   A number that is not an integer in its argument's range (NaN, 1.5, -1, 2 ** 32 for a code) is
//   never wrapped: it throws a `RangeError` with `code` "GenericFailure" and a message such as
//   "maxSize must be an integer from 1 to 4294967295, received 0";
// - rejected: failures of asynchronous methods, an `Error` with `code` "GenericFailure";
// - resolved as a `NapiStreamError` value: failures in a stream's normal life (reset or stopped by
//   the peer, session ended), from `NapiRecvStream.read`, `NapiSendStream.write` and
//   `NapiSendClosed.wait`.
// No class can be constructed with `new`; instances come from the static factories and from results.

/** Error thrown or rejected by the module. */
export interface NapiError extends Error {
  /** The Node-API status name: "GenericFailure" for the module's own failures. */
  code: string;
}

/** Who is at fault in a `NapiStreamError`. */
export declare const NapiErrorSource: {
  readonly Stream: 'stream';
  readonly Session: 'session';
};
export type NapiErrorSource = (typeof NapiErrorSource)[keyof typeof NapiErrorSource];

/** A stream failure resolved as a value. */
export interface NapiStreamError {
  /** "stream" when the stream itself was reset or stopped, "session" when the session failed. */
  source: NapiErrorSource;
  /** For example "RESET_STREAM: 7", "STOP_SENDING: 3", or the session error's text. */
  message: string;
  /** The peer's WebTransport application error code; absent (not undefined) when unknown. */
  streamErrorCode?: number;
}

/** How a session ended. */
export interface NapiCloseInfo {
  /** The application error code the session was closed with, or 0. */
  closeCode: number;
  /** The close reason, or the text of the error that ended the session. */
  reason: string;
  /**
   * Who ended it: "local" (this side's `close()` or `terminate()`), "remote" (the peer's close
   * capsule, or the peer finishing the CONNECT stream without one, which means code 0), or "failed"
   * (the connection was lost, timed out, or closed abruptly; a peer's `terminate(code)` arrives
   * as "failed" with its code as `closeCode`).
   */
  how: 'local' | 'remote' | 'failed';
}

/** HTTP header fields as `[name, value]` pairs, in order; names are lower case. */
export type NapiHeaderList = [name: string, value: string][];

/**
 * Header fields given to the module: `[name, value]` pairs or a plain object of name: value
 * strings. Checked at the call (thrown, "GenericFailure"): no pseudo-header fields (":path"), names
 * are HTTP tokens (folded to lower case), no connection-specific fields ("connection",
 * "transfer-encoding", ...), values of visible ASCII, spaces and tabs with no space at either end,
 * each name once, and none of the fields the module sets itself (named with each option).
 */
export type NapiHeaderFields = [name: string, value: string][] | Record<string, string>;

/** A socket address, as `node:net` describes one. */
export interface NapiAddress {
  /** "127.0.0.1", "::1", "::" (an unspecified bound address), "::ffff:127.0.0.1" (IPv4 on a dual-stack socket). */
  address: string;
  family: 'IPv4' | 'IPv6';
  port: number;
}

/**
 * Statistics of a session's connection (the W3C API's WebTransportConnectionStats fields, plus the
 * congestion window and the bytes in flight), as the connection last published them: values read
 * together while it runs may come from two moments of it.
 */
export interface NapiConnectionStats {
  /** Smoothed round-trip time (RFC 9002 section 5.3), in milliseconds. */
  smoothedRtt: number;
  /** Mean variation of the round-trip time samples, in milliseconds. */
  rttVariation: number;
  /** Least round-trip time sample of the connection, in milliseconds. */
  minRtt: number;
  /** Stream and datagram payload sent for the first time (no retransmissions, no packet framing). */
  bytesSent: number;
  /** Bytes of the QUIC packets received (headers and frames, duplicates included; no UDP framing). */
  bytesReceived: number;
  packetsSent: number;
  packetsReceived: number;
  /** Packets declared lost (RFC 9002 section 6), and their bytes. */
  packetsLost: number;
  bytesLost: number;
  /** The congestion controller's window, in bytes. */
  congestionWindow: number;
  /** Bytes sent and neither acknowledged nor declared lost. */
  bytesInFlight: number;
  datagrams: NapiDatagramStats;
}

/** What became of datagrams that never reached the reader. */
export interface NapiDatagramStats {
  /**
   * Received datagrams dropped because the connection's receive queue (1250000 bytes) was full:
   * the script read too slowly (the module reads at most 256 ahead), the oldest went first.
   */
  droppedIncoming: number;
  /**
   * Datagrams dropped before they were sent: pushed out of the full send queue (1048576 bytes,
   * the oldest go first), or larger than the path once it shrank.
   */
  expiredOutgoing: number;
  /** Sent datagrams whose packet was declared lost (the loss may be spurious). */
  lostOutgoing: number;
}

/** Byte counts of a send stream, from its first byte of application data. */
export interface NapiSendStreamStats {
  /** Bytes the script wrote (queued by `write`). */
  bytesWritten: number;
  /** Bytes sent at least once; at most `bytesWritten`. */
  bytesSent: number;
  /** Bytes acknowledged without a gap from the start; at most `bytesSent`. */
  bytesAcknowledged: number;
}

/** Byte counts of a receive stream, from its first byte of application data. */
export interface NapiRecvStreamStats {
  /** Bytes received without a gap from the start. */
  bytesReceived: number;
  /** Bytes `read` resolved; at most `bytesReceived`. */
  bytesRead: number;
}

/** Levels of the module's log events, from the most verbose. */
export type NapiLogLevel = 'trace' | 'debug' | 'info' | 'warn' | 'error';

/** One log event of the module. */
export interface NapiLogEvent {
  level: NapiLogLevel;
  /** A fixed text, such as "sending CONNECT request" or "failed to read capsule". */
  message: string;
  /** Named values of the event, as texts. */
  fields: Record<string, string>;
}

/**
 * Sends the module's log events at `level` and above (default "info"; any case) to `sink`, on this
 * JavaScript thread (each environment has its own sink); `null` removes the sink. Events raised on
 * the module's worker threads wait in a bounded queue (1024 events) and are delivered in batches;
 * when it overflows the excess is dropped, and the next batch begins with the event "log events
 * dropped" (warn, field `count`). A sink that throws is ignored. The channel never keeps the event
 * loop alive. Throws "invalid log level: ..." for another level name.
 * `WEBTRANSPORT_LOG=level` in the environment (read when the module loads) prints them to stderr.
 */
export declare function setLogSink(sink: ((event: NapiLogEvent) => void) | null, level?: NapiLogLevel): void;

/** Options of `NapiClient.connect`. */
export interface NapiConnectOptions {
  /** Application protocols offered in the CONNECT request, in order ("wt-available-protocols"). */
  protocols?: string[];
  /**
   * Further request header fields, for example `{ origin: 'https://example.org' }`. Refused besides
   * the common checks: "wt-available-protocols" (use `protocols`) and
   * "sec-webtransport-http3-draft02", which every request carries.
   */
  headers?: NapiHeaderFields | null;
  /**
   * Also hold the server's certificate, once the client's policy accepted it, to the W3C
   * WebTransport custom certificate requirements (X.509 version 3, valid now for at most 14 days,
   * an ECDSA P-256 / P-384 or Ed25519 key). A refusal rejects with "connection error: invalid peer
   * certificate: " and the requirement missed. Default `false`: the policy alone decides.
   */
  customCertificateRequirements?: boolean;
}

/** Options of `NapiRequest.ok`. */
export interface NapiOkOptions {
  /**
   * The application protocol to select, one of `request.protocols` (compared exactly); sent as
   * "wt-protocol". Any other makes `ok()` reject with `protocol "x" was not offered by the client
   * (offered: ...)` and leaves the request unanswered.
   */
  protocol?: string | null;
  /**
   * Response header fields. Refused besides the common checks: "wt-protocol" (use `protocol`) and
   * "sec-webtransport-http3-draft", which every response carries.
   */
  headers?: NapiHeaderFields | null;
  /** Any 2xx status (every 2xx establishes the session); default 200. Others are thrown. */
  status?: number | null;
}

/**
 * How a client's or a server's connections find out that their peer is gone: the last argument of
 * the `NapiClient` factories and of `NapiServer.bind`. Every field is optional; a value that is not
 * an integer in its range throws a `RangeError` (`code` "InvalidArg") naming the field and range.
 * A peer whose port closed (its process ended) answers with ICMP port unreachable, which ends a
 * connection at the next packet sent to it, with "connection refused", whatever these say.
 */
export interface NapiLivenessOptions {
  /**
   * 1 to 2147483647. A connection over which nothing was received for this long (the smaller of
   * both sides' values) ends with "timed out". Default 30000.
   */
  idleTimeoutMs?: number;
  /**
   * 0 to 2147483647. After this long without sending, a PING goes out: a quiet session stays up,
   * and a peer that no longer answers is taken for gone (ending "timed out") within about this
   * interval plus three probe timeouts. Default 0: no keep-alive. Set it below `idleTimeoutMs`.
   */
  keepAliveMs?: number;
  /**
   * 1 to 2147483647. How long the set-up of a connection may take (QUIC and TLS handshake,
   * SETTINGS, CONNECT request and response); past it a `connect` rejects "connection error: timed
   * out", and a server drops the attempt. Default: the idle timeout bounds it; with keep-alive
   * (whose PINGs would keep a connect the server never answers waiting) the whole set-up then
   * takes at most `idleTimeoutMs`. A server checks its pending attempts while an `accept()` waits.
   */
  handshakeTimeoutMs?: number;
}

/** Options of `NapiServer.shutdown`; every field is optional, checked like `NapiLivenessOptions`. */
export interface NapiShutdownOptions {
  /** 0 to 2147483647: how long sessions get to end themselves once asked to drain. Default 0. */
  graceMs?: number;
  /** 0 to 4294967295: the application error code of the sessions closed at the end. Default 0. */
  code?: number;
  /** The close reason of those sessions. Default "". */
  reason?: string;
}

/** A WebTransport client with one certificate policy and its own UDP socket on "[::]:0". */
export declare class NapiClient {
  private constructor();
  /** Accepts any server certificate (testing only). Throws on failure. */
  static disableVerify(options?: NapiLivenessOptions | null): NapiClient;
  /** Verifies servers against the system's root certificates (SSL_CERT_FILE / SSL_CERT_DIR honoured). */
  static withSystemRoots(options?: NapiLivenessOptions | null): NapiClient;
  /**
   * Accepts exactly the server certificates whose SHA-256 digest (32 bytes) is in `hashes`. Throws a
   * `RangeError` for a hash of another length. A certificate that matches none is refused with
   * "unknown issuer: the server's certificate has SHA-256 <hex>, ...".
   */
  static withCertificateHashes(hashes: Buffer[], options?: NapiLivenessOptions | null): NapiClient;
  /**
   * Opens a session to an `https` URL. Rejects with the URL parser's message (for example
   * "relative URL without a base"), "unsupported URL scheme ..." for any other scheme (nothing is
   * sent), or the client's error text (for example "invalid DNS name: <host> (<why>)";
   * "connection error: connection refused" at once when nothing listens on the server's port,
   * "connection error: timed out" past the handshake timeout, see `NapiLivenessOptions`). Every
   * 2xx response establishes the session. Header fields that fail the checks of
   * `NapiConnectOptions.headers` are thrown.
   */
  connect(url: string, options?: NapiConnectOptions | null): Promise<NapiSession>;
}

/** A listening WebTransport server. */
export declare class NapiServer {
  private constructor();
  /**
   * Listens on a numeric address ("127.0.0.1:4433", "[::]:4433") with a PEM certificate chain and
   * private key. Throws "invalid certificate PEM: ...", "invalid private key PEM: ...",
   * "no private key found in PEM: <why>" (for example an encrypted key), "invalid socket address
   * syntax", "no certificate found in PEM: <why>" (for example a DER certificate) or the server's
   * error text.
   */
  static bind(address: string, certificate: Buffer, key: Buffer, options?: NapiLivenessOptions | null): NapiServer;
  /** The next session request; `null` once the server is closed or its endpoint stopped. */
  accept(): Promise<NapiRequest | null>;
  /**
   * Stops accepting at once; a pending `accept()` resolves `null`. Open sessions stay open. The UDP
   * port is released once the last of them (and every request not yet answered) has ended and its
   * connection's closing period (three probe timeouts) is over, whoever still holds the objects.
   */
  close(): void;
  /** The bound address, with the port the system chose when the address asked for port 0; `null` once closed. */
  readonly localAddress: NapiAddress | null;
  /**
   * Graceful shutdown: `close()`, then every session this server handed out is asked to drain
   * (an HTTP/3 GOAWAY and a WT_DRAIN_SESSION capsule: the peer's `draining()` resolves true); those
   * still open after `graceMs` are closed with `code` and `reason`. Resolves once every session has
   * ended and the UDP port is released, so the same port can be bound again at once. Requests the
   * script holds unanswered keep the port until answered or dropped.
   */
  shutdown(options?: NapiShutdownOptions | null): Promise<void>;
}

/**
 * An incoming session request, answered once. Its fields (`headers`, `origin`, `authority`,
 * `path`, `protocols`) are plain values, readable before and after the answer.
 */
export declare class NapiRequest {
  private constructor();
  /** The request's URL; rejects "request already consumed" after `ok()` or `reject()`. */
  readonly url: Promise<string>;
  /** Every field line of the request in wire order, pseudo-header fields (":authority", ":path", ...) included. */
  readonly headers: NapiHeaderList;
  /**
   * The "origin" field, or `null`. Browsers always send it; a server must check it against the
   * origins it serves (draft-ietf-webtrans-http3) and refuse others, for example with 403.
   */
  readonly origin: string | null;
  /** ":authority" as received, for example "example.com:4433". */
  readonly authority: string;
  /** ":path" as received, with the query, for example "/chat?room=1". */
  readonly path: string;
  /** The application protocols the client offered, in its order of preference; empty when none. */
  readonly protocols: string[];
  /**
   * Accepts the request (status 200, or `options.status`), optionally selecting one of the offered
   * protocols and sending header fields. Rejects without answering when `options.protocol` was not
   * offered; wrong options are thrown.
   */
  ok(options?: NapiOkOptions | null): Promise<NapiSession>;
  /**
   * Refuses the request with an HTTP status and optional header fields, then waits until the
   * client has acknowledged the answer (at most max(3 x RTT, 100 ms)) and closes the connection.
   * A 2xx status rejects and leaves the request unanswered (use `ok()`); a status outside 100 to
   * 999 rejects "invalid status code: invalid status code" and consumes the request; one that is
   * not an integer from 0 to 65535 throws a `RangeError`.
   */
  reject(status: number, headers?: NapiHeaderFields | null): Promise<void>;
}

/** One WebTransport session. */
export declare class NapiSession {
  private constructor();
  openBi(): Promise<NapiBiStream>;
  openUni(): Promise<NapiSendStream>;
  /** Like openBi / openUni, without waiting: `null` when the peer's stream limit allows no stream now. */
  openBiNow(): Promise<NapiBiStream | null>;
  openUniNow(): Promise<NapiSendStream | null>;
  acceptBi(): Promise<NapiBiStream>;
  acceptUni(): Promise<NapiRecvStream>;
  /** Sends one datagram now (the bytes are copied); throws the session error's text. */
  sendDatagram(data: Buffer): void;
  /**
   * The payload of the session's next datagram; calls are served in call order. From the first call
   * on, the module reads a bounded number of datagrams ahead of the script (further ones wait in
   * the connection's own queue), so a call finding one resolves without waiting for the network.
   * Rejects with the session error's text once the session has ended.
   */
  recvDatagram(): Promise<Buffer>;
  /** The largest datagram payload that can be sent now; 0 when the peer takes none. */
  maxDatagramSize(): number;
  /**
   * Closes the session with an application error code (an integer from 0 to 4294967295, else a
   * `RangeError`) and a reason, cut to 1024 bytes of UTF-8 on a character boundary (W3C
   * WebTransport); never waits.
   */
  close(code: number, reason: string): void;
  /**
   * Ends the session abruptly: no close capsule, the connection is closed at once with the
   * application error code (for a peer that must be dropped now); also cuts short a `close()`
   * still waiting for the peer. Never fails or waits.
   */
  terminate(code: number): void;
  /** How the session ended; never rejects. */
  closed(): Promise<NapiCloseInfo>;
  /**
   * `true` once the peer asks this session to end soon (a WT_DRAIN_SESSION capsule, or an HTTP/3
   * GOAWAY on its connection, as `NapiServer.shutdown` sends); the session stays usable and the
   * script is expected to close it gracefully. `false` once the session ended without being asked.
   * Never rejects.
   */
  draining(): Promise<boolean>;
  /** The application protocol the server selected, or `null`. */
  readonly protocol: string | null;
  /** The CONNECT response's field lines, as received (client) or sent (server), ":status" first. */
  readonly responseHeaders: NapiHeaderList;
  /** This side's socket address (a client's is on "[::]:0", so its address is "::"). */
  readonly localAddress: NapiAddress;
  /** The peer's address. */
  readonly remoteAddress: NapiAddress;
  /** The connection's statistics now; never waits, also after the session ended. */
  stats(): NapiConnectionStats;
  /**
   * `length` bytes (1 to 4096) of keying material from the TLS exporter (RFC 8446 section 7.5) for
   * this session: the label "EXPORTER-WebTransport" and the WebTransport Exporter Context (session
   * ID, then `label` and `context` after their lengths, draft-ietf-webtrans-http3), so both ends of
   * the session get the same bytes, and any other session, label or context other bytes. Rejects
   * "keying material label must be 1 to 255 bytes", "keying material context must be at most 255
   * bytes", "keying material length must be 1 to 4096", or the session's error once it has ended.
   */
  exportKeyingMaterial(label: Buffer, context: Buffer, length: number): Promise<Buffer>;
}

/** The two halves of a bidirectional stream, each taken once. */
export declare class NapiBiStream {
  private constructor();
  /** Throws "send stream already taken" the second time. */
  takeSend(): NapiSendStream;
  /** Throws "recv stream already taken" the second time. */
  takeRecv(): NapiRecvStream;
}

/** The sending half of a stream. Calls on one stream run one at a time, in call order. */
export declare class NapiSendStream {
  private constructor();
  /**
   * Writes the whole Buffer. It is not copied: the transport reads it until the peer has
   * acknowledged every byte, which may be after the Promise settles, so do not modify or reuse it.
   * Resolves `null`, or a `NapiStreamError` when the peer stopped the stream or the session failed;
   * rejects "stream closed" after `finish()` or `reset()`. A write made while the previous write is
   * still pending may settle together with it, with the same value.
   */
  write(data: Buffer): Promise<NapiStreamError | null>;
  /**
   * Writes the whole Buffer only if the peer's flow-control credit (the stream's and the
   * connection's, less the bytes written before and not yet sent) covers it now: `false`, with
   * nothing written, when it does not; otherwise as `write`. No later write settles with it.
   */
  writeAtomic(data: Buffer): Promise<NapiStreamError | null | false>;
  /** Ends the stream; rejects "stream closed" when already finished or reset. */
  finish(): Promise<void>;
  /** Abandons the stream with an application error code (an integer from 0 to 4294967295). */
  reset(code: number): Promise<void>;
  /** Larger is sent first; default 0. An integer from -2147483648 to 2147483647. */
  setPriority(priority: number): Promise<void>;
  /** The wait for the peer's STOP_SENDING; throws "send stream busy" while any call is pending. */
  closed(): NapiSendClosed;
  /** Byte counts now; never waits, also while calls are pending. */
  stats(): NapiSendStreamStats;
}

/** The wait for the peer to stop a send stream. */
export declare class NapiSendClosed {
  private constructor();
  /**
   * A `NapiStreamError` with the peer's stop code or the session's failure, or `null` when the
   * stream ended without a stop; rejects "already waited" after the first call.
   */
  wait(): Promise<NapiStreamError | null>;
}

/** The receiving half of a stream. Calls on one stream run one at a time, in call order. */
export declare class NapiRecvStream {
  private constructor();
  /**
   * The next chunk of at most `maxSize` bytes (an integer from 1 to 4294967295: a read of 0 bytes
   * could never make progress), `null` at the end of the stream, or a `NapiStreamError` when the
   * peer reset it or the session failed. Rejects "stream already closed".
   */
  read(maxSize: number): Promise<Buffer | NapiStreamError | null>;
  /**
   * Asks the peer to stop sending with an application error code (an integer from 0 to
   * 4294967295); rejects "closed stream" when already stopped or read to its end.
   */
  stop(code: number): Promise<void>;
  /** Byte counts now; never waits, also while a read is pending. */
  stats(): NapiRecvStreamStats;
}
