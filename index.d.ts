// Type declarations of the webtransport native module: WebTransport over HTTP/3, client and server.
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

/// <reference types="node" />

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
  /** Ends the stream; rejects "stream closed" when already finished or reset. */
  finish(): Promise<void>;
  /** Abandons the stream with an application error code. */
  reset(code: number): Promise<void>;
  /** Larger is sent first; default 0. */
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
   * The next chunk of at most `maxSize` bytes, `null` at the end of the stream, or a
   * `NapiStreamError` when the peer reset it or the session failed. Rejects "stream already closed".
   */
  read(maxSize: number): Promise<Buffer | NapiStreamError | null>;
  /** Asks the peer to stop sending; rejects "closed stream" when already stopped or read to its end. */
  stop(code: number): Promise<void>;
  /** Byte counts now; never waits, also while a read is pending. */
  stats(): NapiRecvStreamStats;
}
