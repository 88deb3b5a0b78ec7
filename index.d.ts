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

/** Options of `NapiClient.connect`. */
export interface NapiConnectOptions {
  /** Application protocols offered in the CONNECT request, in order. */
  protocols?: string[];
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
  /** Accepts exactly the server certificates whose SHA-256 digest (32 bytes) is in `hashes`. */
  static withCertificateHashes(hashes: Buffer[], options?: NapiLivenessOptions | null): NapiClient;
  /**
   * Opens a session to an `https` URL. Rejects with the URL parser's message (for example
   * "relative URL without a base") or the client's error text: "connection error: connection
   * refused" at once when nothing listens on the server's port, "connection error: timed out"
   * past the handshake timeout (see `NapiLivenessOptions`).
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
  static bind(address: string, certificate: Buffer, key: Buffer, options?: NapiLivenessOptions | null): NapiServer;
  /** The next session request; `null` once the server is closed or its endpoint stopped. */
  accept(): Promise<NapiRequest | null>;
  /**
   * Stops accepting at once; a pending `accept()` resolves `null`. Open sessions stay open. The UDP
   * port is released once the last of them (and every request not yet answered) has ended and its
   * connection's closing period (three probe timeouts) is over, whoever still holds the objects.
   */
  close(): void;
  /**
   * Graceful shutdown: `close()`, then every session this server handed out is asked to drain
   * (an HTTP/3 GOAWAY and a WT_DRAIN_SESSION capsule: the peer's `draining()` resolves true); those
   * still open after `graceMs` are closed with `code` and `reason`. Resolves once every session has
   * ended and the UDP port is released, so the same port can be bound again at once. Requests the
   * script holds unanswered keep the port until answered or dropped.
   */
  shutdown(options?: NapiShutdownOptions | null): Promise<void>;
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
  /**
   * `true` once the peer asks this session to end soon (a WT_DRAIN_SESSION capsule, or an HTTP/3
   * GOAWAY on its connection, as `NapiServer.shutdown` sends); the session stays usable and the
   * script is expected to close it gracefully. `false` once the session ended without being asked.
   * Never rejects.
   */
  draining(): Promise<boolean>;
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
