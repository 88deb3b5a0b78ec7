#pragma once
// Errors of the QUIC layer: closed sets of kinds with fixed texts. The session
// layer wraps these and shows their text after its own prefixes, so the texts are
// part of what scripts see. Every type here is a copyable value. The texts stay in
// this header, each type's in one table at its end: the codec shows them too and
// does not link this layer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <ostream>
#include <utility>

#include "base/kind_table.h"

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

  // "peer doesn't implement any supported version", "bad frame (code 10)", "aborted by peer: code 1",
  // "closed by peer: bye (code 7)", "reset by peer", "timed out: ...", "closed", "CIDs exhausted",
  // "connection refused".
  std::string text() const;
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

  // "stream reset by peer: error 7", "connection lost", "closed stream",
  // "ordered read on unordered stream", "0-RTT rejected".
  std::string text() const;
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

  // "stream finished early (3 bytes read)", or the read error's text.
  std::string text() const;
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

  // "sending stopped by peer: error 9", "connection lost", "closed stream", "0-RTT rejected".
  std::string text() const;
};

// Failure of stopped() on a send stream.
struct StoppedError {
  enum class Kind { ConnectionLost, ZeroRttRejected };
  Kind kind = Kind::ConnectionLost;
  std::optional<ConnectionError> lost;
  friend bool operator==(const StoppedError&, const StoppedError&) = default;

  // "connection lost", "0-RTT rejected".
  std::string text() const;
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

  // "datagrams not supported by peer", "datagram support disabled", "datagram too large",
  // "connection lost".
  std::string text() const;
};

// Failure of export_keying_material.
struct KeyingMaterialError {
  enum class Kind { ConnectionLost, TlsFailure };
  Kind kind = Kind::ConnectionLost;
  std::optional<ConnectionError> lost;  // ConnectionLost: why
  std::string detail;                   // TlsFailure: GnuTLS's text
  friend bool operator==(const KeyingMaterialError&, const KeyingMaterialError&) = default;

  // "connection lost", "TLS exporter failed: ...".
  std::string text() const;
};

// The transport refused to start a connection attempt.
struct ConnectError {
  enum class Kind { EndpointStopping, CidsExhausted, InvalidServerName, InvalidRemoteAddress, NoClientConfig };
  Kind kind = Kind::EndpointStopping;
  std::string detail;  // the offending name or address
  friend bool operator==(const ConnectError&, const ConnectError&) = default;

  // "endpoint stopping", "CIDs exhausted", "invalid server name: ...", "invalid remote address: ...",
  // "no default client config".
  std::string text() const;
};

// ---- texts: one row per kind, in the order of the kind enum ---------------------

namespace detail {

inline std::string close_frame_text(const ConnectionError& e) {
  if (e.reason.empty()) return "code " + std::to_string(e.code);
  return e.reason + " (code " + std::to_string(e.code) + ")";
}
inline std::string own_description(const ConnectionError& e) { return e.reason.empty() ? "" : ": " + e.reason; }
template <class Error>
std::string peer_code(const Error& e) {
  return std::to_string(e.code);
}
template <class Error>
std::string detail_text(const Error& e) {
  return e.detail;
}
inline std::string bytes_read_text(const ReadExactError& e) {
  return " (" + std::to_string(e.bytes_read) + " bytes read)";
}
inline std::string read_text(const ReadExactError& e) { return e.read.text(); }

inline constexpr TextRow<ConnectionError> kConnectionErrorRows[] = {
    {ConnectionError::Kind::VersionMismatch, "peer doesn't implement any supported version"},
    {ConnectionError::Kind::TransportError, "", close_frame_text},
    {ConnectionError::Kind::ConnectionClosed, "aborted by peer: ", close_frame_text},
    {ConnectionError::Kind::ApplicationClosed, "closed by peer: ", close_frame_text},
    {ConnectionError::Kind::Reset, "reset by peer"},
    {ConnectionError::Kind::TimedOut, "timed out", own_description},
    {ConnectionError::Kind::LocallyClosed, "closed"},
    {ConnectionError::Kind::CidsExhausted, "CIDs exhausted"},
    {ConnectionError::Kind::Refused, "connection refused"},
};
static_assert(kinds_in_order(kConnectionErrorRows, ConnectionError::Kind::Refused));

inline constexpr TextRow<ReadError> kReadErrorRows[] = {
    {ReadError::Kind::Reset, "stream reset by peer: error ", peer_code<ReadError>},
    {ReadError::Kind::ConnectionLost, "connection lost"},
    {ReadError::Kind::ClosedStream, "closed stream"},
    {ReadError::Kind::IllegalOrderedRead, "ordered read on unordered stream"},
    {ReadError::Kind::ZeroRttRejected, "0-RTT rejected"},
};
static_assert(kinds_in_order(kReadErrorRows, ReadError::Kind::ZeroRttRejected));

inline constexpr TextRow<ReadExactError> kReadExactErrorRows[] = {
    {ReadExactError::Kind::FinishedEarly, "stream finished early", bytes_read_text},
    {ReadExactError::Kind::Read, "", read_text},
};
static_assert(kinds_in_order(kReadExactErrorRows, ReadExactError::Kind::Read));

inline constexpr TextRow<WriteError> kWriteErrorRows[] = {
    {WriteError::Kind::Stopped, "sending stopped by peer: error ", peer_code<WriteError>},
    {WriteError::Kind::ConnectionLost, "connection lost"},
    {WriteError::Kind::ClosedStream, "closed stream"},
    {WriteError::Kind::ZeroRttRejected, "0-RTT rejected"},
};
static_assert(kinds_in_order(kWriteErrorRows, WriteError::Kind::ZeroRttRejected));

inline constexpr TextRow<StoppedError> kStoppedErrorRows[] = {
    {StoppedError::Kind::ConnectionLost, "connection lost"},
    {StoppedError::Kind::ZeroRttRejected, "0-RTT rejected"},
};
static_assert(kinds_in_order(kStoppedErrorRows, StoppedError::Kind::ZeroRttRejected));

inline constexpr TextRow<SendDatagramError> kSendDatagramErrorRows[] = {
    {SendDatagramError::Kind::UnsupportedByPeer, "datagrams not supported by peer"},
    {SendDatagramError::Kind::Disabled, "datagram support disabled"},
    {SendDatagramError::Kind::TooLarge, "datagram too large"},
    {SendDatagramError::Kind::ConnectionLost, "connection lost"},
};
static_assert(kinds_in_order(kSendDatagramErrorRows, SendDatagramError::Kind::ConnectionLost));

inline constexpr TextRow<KeyingMaterialError> kKeyingMaterialErrorRows[] = {
    {KeyingMaterialError::Kind::ConnectionLost, "connection lost"},
    {KeyingMaterialError::Kind::TlsFailure, "TLS exporter failed: ", detail_text<KeyingMaterialError>},
};
static_assert(kinds_in_order(kKeyingMaterialErrorRows, KeyingMaterialError::Kind::TlsFailure));

inline constexpr TextRow<ConnectError> kConnectErrorRows[] = {
    {ConnectError::Kind::EndpointStopping, "endpoint stopping"},
    {ConnectError::Kind::CidsExhausted, "CIDs exhausted"},
    {ConnectError::Kind::InvalidServerName, "invalid server name: ", detail_text<ConnectError>},
    {ConnectError::Kind::InvalidRemoteAddress, "invalid remote address: ", detail_text<ConnectError>},
    {ConnectError::Kind::NoClientConfig, "no default client config"},
};
static_assert(kinds_in_order(kConnectErrorRows, ConnectError::Kind::NoClientConfig));

}  // namespace detail

inline std::string ConnectionError::text() const { return text_of(detail::kConnectionErrorRows, kind, *this); }
inline std::string ReadError::text() const { return text_of(detail::kReadErrorRows, kind, *this); }
inline std::string ReadExactError::text() const { return text_of(detail::kReadExactErrorRows, kind, *this); }
inline std::string WriteError::text() const { return text_of(detail::kWriteErrorRows, kind, *this); }
inline std::string StoppedError::text() const { return text_of(detail::kStoppedErrorRows, kind, *this); }
inline std::string SendDatagramError::text() const { return text_of(detail::kSendDatagramErrorRows, kind, *this); }
inline std::string KeyingMaterialError::text() const {
  return text_of(detail::kKeyingMaterialErrorRows, kind, *this);
}
inline std::string ConnectError::text() const { return text_of(detail::kConnectErrorRows, kind, *this); }

inline std::ostream& operator<<(std::ostream& os, const ConnectionError& e) { return os << e.text(); }
inline std::ostream& operator<<(std::ostream& os, const ReadError& e) { return os << e.text(); }
inline std::ostream& operator<<(std::ostream& os, const ReadExactError& e) { return os << e.text(); }
inline std::ostream& operator<<(std::ostream& os, const WriteError& e) { return os << e.text(); }
inline std::ostream& operator<<(std::ostream& os, const StoppedError& e) { return os << e.text(); }
inline std::ostream& operator<<(std::ostream& os, const ClosedStream& e) { return os << e.text(); }
inline std::ostream& operator<<(std::ostream& os, const SendDatagramError& e) { return os << e.text(); }
inline std::ostream& operator<<(std::ostream& os, const KeyingMaterialError& e) { return os << e.text(); }
inline std::ostream& operator<<(std::ostream& os, const ConnectError& e) { return os << e.text(); }

}  // namespace wt::quic
