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
  /** Pins the server's certificate; without hashes it is verified against the system's roots. */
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
  /** The native open always waits for a stream the peer allows: `false` waits as `true` does. */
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
 * A WritableStreamDefaultWriter with atomicWrite and commit. The native stream shows no
 * flow-control window, so atomicWrite writes like write(); commit() is recorded, but a reset
 * carries no reliable size.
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
//   "InvalidArg", "NumberExpected", or "GenericFailure" for every failure of the system's own logic);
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
}

/** Options of `NapiClient.connect`. */
export interface NapiConnectOptions {
  /** Application protocols offered in the CONNECT request, in order. */
  protocols?: string[];
}

/** A WebTransport client with one certificate policy and its own UDP socket on "[::]:0". */
export declare class NapiClient {
  private constructor();
  /** Accepts any server certificate (testing only). Throws on failure. */
  static disableVerify(): NapiClient;
  /** Verifies servers against the system's root certificates (SSL_CERT_FILE / SSL_CERT_DIR honoured). */
  static withSystemRoots(): NapiClient;
  /** Accepts exactly the server certificates whose SHA-256 digest (32 bytes) is in `hashes`. */
  static withCertificateHashes(hashes: Buffer[]): NapiClient;
  /**
   * Opens a session to an `https` URL. Rejects with the URL parser's message (for example
   * "relative URL without a base") or the client's error text.
   */
  connect(url: string, options?: NapiConnectOptions | null): Promise<NapiSession>;
}

/** A listening WebTransport server. */
export declare class NapiServer {
  private constructor();
  /**
   * Listens on a numeric address ("127.0.0.1:4433", "[::]:4433") with a PEM certificate chain and
   * private key. Throws "invalid certificate PEM: ...", "invalid private key PEM: ...",
   * "no private key found in PEM", "invalid socket address syntax" or the server's error text.
   */
  static bind(address: string, certificate: Buffer, key: Buffer): NapiServer;
  /** The next session request; `null` once the server is closed or its endpoint stopped. */
  accept(): Promise<NapiRequest | null>;
  /** Stops accepting at once; a pending `accept()` resolves `null`. Open sessions stay open. */
  close(): void;
}

/** An incoming session request, answered once. */
export declare class NapiRequest {
  private constructor();
  /** The request's URL; rejects "request already consumed" after `ok()` or `reject()`. */
  readonly url: Promise<string>;
  /** Accepts the request (status 200). */
  ok(): Promise<NapiSession>;
  /**
   * Refuses the request with an HTTP status (100 to 999, else it rejects "invalid status code:
   * invalid status code"); throws synchronously above 65535.
   */
  reject(status: number): Promise<void>;
}

/** One WebTransport session. */
export declare class NapiSession {
  private constructor();
  openBi(): Promise<NapiBiStream>;
  openUni(): Promise<NapiSendStream>;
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
  /** Closes the session with an application error code and a reason; never fails or waits. */
  close(code: number, reason: string): void;
  /** How the session ended; never rejects. */
  closed(): Promise<NapiCloseInfo>;
  /** The application protocol the server selected, or `null`. */
  readonly protocol: string | null;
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
  /** Ends the stream; rejects "stream closed" when already finished or reset. */
  finish(): Promise<void>;
  /** Abandons the stream with an application error code. */
  reset(code: number): Promise<void>;
  /** Larger is sent first; default 0. */
  setPriority(priority: number): Promise<void>;
  /** The wait for the peer's STOP_SENDING; throws "send stream busy" while any call is pending. */
  closed(): NapiSendClosed;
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
   * The next chunk of at most `maxSize` bytes, `null` at the end of the stream, or a
   * `NapiStreamError` when the peer reset it or the session failed. Rejects "stream already closed".
   */
  read(maxSize: number): Promise<Buffer | NapiStreamError | null>;
  /** Asks the peer to stop sending; rejects "closed stream" when already stopped or read to its end. */
  stop(code: number): Promise<void>;
}
