#pragma once
// Errors of the QUIC layer: closed sets of kinds with fixed texts. The session
// layer wraps these and shows their text after its own prefixes, so the texts are
// part of what scripts see. Every type here is a copyable value.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace wt::quic {

// Why a connection ended, or why it could not be established.
struct ConnectionError {
  enum class Kind {
    VersionMismatch,    // no common QUIC version
    TransportError,     // we detected a protocol violation (or TLS failed)
    ConnectionClosed,   // the peer's transport closed it (CONNECTION_CLOSE 0x1c)
    ApplicationClosed,  // the peer's application closed it (CONNECTION_CLOSE 0x1d)
    Reset,              // stateless reset by the peer
    TimedOut,           // idle timeout or handshake timeout
    LocallyClosed,      // we closed it
    CidsExhausted,      // no connection ID left to use
    Refused,            // the peer's port answered with ICMP port unreachable: nothing listens there
  };
  Kind kind = Kind::LocallyClosed;
  // Transport error code (TransportError, ConnectionClosed) or application code
  // (ApplicationClosed).
  std::uint64_t code = 0;
  // Reason phrase of the close frame, raw bytes (may be invalid UTF-8); for a
  // TransportError or a TimedOut, our own description of what failed.
  std::string reason;

  static ConnectionError of(Kind kind) { return ConnectionError{kind, 0, {}}; }
  // Closed by this side: also what a cancelled operation completes with.
  static ConnectionError locally_closed() { return of(Kind::LocallyClosed); }
  static ConnectionError transport(std::uint64_t code, std::string reason) {
    return {Kind::TransportError, code, std::move(reason)};
  }
  static ConnectionError application_closed(std::uint64_t code, std::string reason) {
    return {Kind::ApplicationClosed, code, std::move(reason)};
  }
  // The idle timer ran out: after the handshake (the peer went quiet) or before
  // it completed (nobody answered). Both sides of a quiet connection say the same.
  static ConnectionError timed_out(bool after_handshake, std::chrono::milliseconds idle_timeout) {
    const auto ms = idle_timeout.count();
    const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    if (after_handshake) {
      return {Kind::TimedOut, 0,
              "no packet from the peer for the idle timeout of " + span +
                  "; the peer went away or the network between the two failed"};
    }
    return {Kind::TimedOut, 0,
            "no answer to the QUIC handshake within " + span +
                "; check that a WebTransport server listens on that address and UDP port"};
  }

  friend bool operator==(const ConnectionError&, const ConnectionError&) = default;

  std::string text() const {
    switch (kind) {
      case Kind::VersionMismatch: return "peer doesn't implement any supported version";
      case Kind::TransportError: return close_text();
      case Kind::ConnectionClosed: return "aborted by peer: " + close_text();
      case Kind::ApplicationClosed: return "closed by peer: " + close_text();
      case Kind::Reset: return "reset by peer";
      case Kind::TimedOut: return reason.empty() ? "timed out" : "timed out: " + reason;
      case Kind::LocallyClosed: return "closed";
      case Kind::CidsExhausted: return "CIDs exhausted";
      case Kind::Refused: return "connection refused";
    }
    return "closed";
  }

 private:
  // A close frame: its code, and its reason when there is one.
  std::string close_text() const {
    if (reason.empty()) return "code " + std::to_string(code);
    return reason + " (code " + std::to_string(code) + ")";
  }
};

// Failure of read_chunk on a receive stream.
struct ReadError {
  enum class Kind { Reset, ConnectionLost, ClosedStream, IllegalOrderedRead, ZeroRttRejected };
  Kind kind = Kind::ClosedStream;
  std::uint64_t code = 0;               // Reset: the peer's RESET_STREAM code
  std::optional<ConnectionError> lost;  // ConnectionLost: why

  static ReadError of(Kind kind) { return ReadError{kind, 0, std::nullopt}; }
  static ReadError reset(std::uint64_t code) { return ReadError{Kind::Reset, code, std::nullopt}; }
  static ReadError connection_lost(ConnectionError e) {
    return ReadError{Kind::ConnectionLost, 0, std::move(e)};
  }
  friend bool operator==(const ReadError&, const ReadError&) = default;

  std::string text() const {
    switch (kind) {
      case Kind::Reset: return "stream reset by peer: error " + std::to_string(code);
      case Kind::ConnectionLost: return "connection lost";
      case Kind::ClosedStream: return "closed stream";
      case Kind::IllegalOrderedRead: return "ordered read on unordered stream";
      case Kind::ZeroRttRejected: return "0-RTT rejected";
    }
    return "closed stream";
  }
};

// Failure of read_exact: the stream ended first, or a read failed.
struct ReadExactError {
  enum class Kind { FinishedEarly, Read };
  Kind kind = Kind::FinishedEarly;
  std::size_t bytes_read = 0;  // FinishedEarly: how many bytes came before the end
  ReadError read;              // Read: the failure

  static ReadExactError finished_early(std::size_t bytes_read) {
    return ReadExactError{Kind::FinishedEarly, bytes_read, {}};
  }
  static ReadExactError failed(ReadError e) { return ReadExactError{Kind::Read, 0, std::move(e)}; }
  bool finished_early() const noexcept { return kind == Kind::FinishedEarly; }
  friend bool operator==(const ReadExactError&, const ReadExactError&) = default;

  std::string text() const {
    if (kind == Kind::FinishedEarly)
      return "stream finished early (" + std::to_string(bytes_read) + " bytes read)";
    return read.text();
  }
};

// Failure of write_all on a send stream.
struct WriteError {
  enum class Kind { Stopped, ConnectionLost, ClosedStream, ZeroRttRejected };
  Kind kind = Kind::ClosedStream;
  std::uint64_t code = 0;               // Stopped: the peer's STOP_SENDING code
  std::optional<ConnectionError> lost;  // ConnectionLost: why

  static WriteError of(Kind kind) { return WriteError{kind, 0, std::nullopt}; }
  static WriteError stopped(std::uint64_t code) { return WriteError{Kind::Stopped, code, std::nullopt}; }
  static WriteError connection_lost(ConnectionError e) {
    return WriteError{Kind::ConnectionLost, 0, std::move(e)};
  }
  friend bool operator==(const WriteError&, const WriteError&) = default;

  std::string text() const {
    switch (kind) {
      case Kind::Stopped: return "sending stopped by peer: error " + std::to_string(code);
      case Kind::ConnectionLost: return "connection lost";
      case Kind::ClosedStream: return "closed stream";
      case Kind::ZeroRttRejected: return "0-RTT rejected";
    }
    return "closed stream";
  }
};

// Failure of stopped() on a send stream.
struct StoppedError {
  enum class Kind { ConnectionLost, ZeroRttRejected };
  Kind kind = Kind::ConnectionLost;
  std::optional<ConnectionError> lost;
  friend bool operator==(const StoppedError&, const StoppedError&) = default;

  std::string text() const {
    return kind == Kind::ConnectionLost ? "connection lost" : "0-RTT rejected";
  }
};

// finish, reset, set_priority and stop on a stream that is already closed.
struct ClosedStream {
  friend bool operator==(const ClosedStream&, const ClosedStream&) = default;
  std::string text() const { return "closed stream"; }
};

// Failure of send_datagram.
struct SendDatagramError {
  enum class Kind { UnsupportedByPeer, Disabled, TooLarge, ConnectionLost };
  Kind kind = Kind::ConnectionLost;
  std::optional<ConnectionError> lost;  // ConnectionLost: why
  friend bool operator==(const SendDatagramError&, const SendDatagramError&) = default;

  std::string text() const {
    switch (kind) {
      case Kind::UnsupportedByPeer: return "datagrams not supported by peer";
      case Kind::Disabled: return "datagram support disabled";
      case Kind::TooLarge: return "datagram too large";
      case Kind::ConnectionLost: return "connection lost";
    }
    return "connection lost";
  }
};

// Failure of export_keying_material.
struct KeyingMaterialError {
  enum class Kind { ConnectionLost, TlsFailure };
  Kind kind = Kind::ConnectionLost;
  std::optional<ConnectionError> lost;  // ConnectionLost: why
  std::string detail;                   // TlsFailure: GnuTLS's text
  friend bool operator==(const KeyingMaterialError&, const KeyingMaterialError&) = default;

  std::string text() const {
    if (kind == Kind::TlsFailure) return "TLS exporter failed: " + detail;
    return "connection lost";
  }
};

// The transport refused to start a connection attempt.
struct ConnectError {
  enum class Kind { EndpointStopping, CidsExhausted, InvalidServerName, InvalidRemoteAddress, NoClientConfig };
  Kind kind = Kind::EndpointStopping;
  std::string detail;  // the offending name or address
  friend bool operator==(const ConnectError&, const ConnectError&) = default;

  std::string text() const {
    switch (kind) {
      case Kind::EndpointStopping: return "endpoint stopping";
      case Kind::CidsExhausted: return "CIDs exhausted";
      case Kind::InvalidServerName: return "invalid server name: " + detail;
      case Kind::InvalidRemoteAddress: return "invalid remote address: " + detail;
      case Kind::NoClientConfig: return "no default client config";
    }
    return "endpoint stopping";
  }
};

}  // namespace wt::quic
