#pragma once
// The session layer's errors, and CloseReason, the shared record of why a
// session ended. Each error type is a closed set of kinds with a fixed display
// text; a kind that wraps another error appends that error's own text. All of
// them are copyable values, so one error can be handed to many waiters.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "codec/varint.h"
#include "quic/error.h"

namespace wt::session {

// A failure of the WebTransport session itself (draft-ietf-webtrans-http3).
class WebTransportError {
 public:
  enum class Kind { Closed, UnknownSession, ReadError, WriteError };

  // The session was closed with an application code and reason (the peer's
  // CLOSE_WEBTRANSPORT_SESSION capsule, or a QUIC application close in the
  // WebTransport code range).
  static WebTransportError closed(std::uint32_t code, std::string reason);
  static WebTransportError unknown_session();
  static WebTransportError read_error(quic::ReadExactError e);
  static WebTransportError write_error(quic::WriteError e);

  Kind kind() const noexcept { return kind_; }
  // Closed: the application code and the reason.
  std::uint32_t code() const noexcept { return code_; }
  const std::string& reason() const noexcept { return reason_; }
  // ReadError / WriteError: the QUIC error, or null for the other kinds.
  const quic::ReadExactError* read() const noexcept { return std::get_if<quic::ReadExactError>(&io_); }
  const quic::WriteError* write() const noexcept { return std::get_if<quic::WriteError>(&io_); }

  // "closed: code=7 reason=bye", "unknown session", "read error: ...", "write error: ...".
  std::string text() const;

  friend bool operator==(const WebTransportError&, const WebTransportError&) = default;

 private:
  WebTransportError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint32_t code_ = 0;
  std::string reason_;
  std::variant<std::monostate, quic::ReadExactError, quic::WriteError> io_;
};

// Why a session operation failed.
class SessionError {
 public:
  enum class Kind { ConnectionError, WebTransportError, SendDatagramError };

  // The connection error as is; see from_connection for the conversion rule.
  static SessionError connection(quic::ConnectionError e);
  SessionError(WebTransportError e) : kind_(Kind::WebTransportError), payload_(std::move(e)) {}
  static SessionError send_datagram(quic::SendDatagramError e);

  // A QUIC connection error as the session sees it: an application close whose
  // code lies in the WebTransport block (draft-ietf-webtrans-http3 section 4.4)
  // becomes WebTransportError Closed with the code and the reason decoded as
  // UTF-8 (invalid sequences replaced by U+FFFD); anything else stays a
  // ConnectionError carrying the error unchanged.
  static SessionError from_connection(quic::ConnectionError e);

  Kind kind() const noexcept { return kind_; }
  const quic::ConnectionError* connection_error() const noexcept { return std::get_if<quic::ConnectionError>(&payload_); }
  const WebTransportError* webtransport() const noexcept { return std::get_if<WebTransportError>(&payload_); }
  const quic::SendDatagramError* datagram() const noexcept { return std::get_if<quic::SendDatagramError>(&payload_); }

  // True for the errors a recorded close reason replaces: a ConnectionError, a
  // SendDatagramError carrying a lost connection, a WebTransportError Closed.
  bool is_connection_level() const noexcept;

  // "connection error: ...", "webtransport error: ...", "send datagram error: ...".
  std::string text() const;

  friend bool operator==(const SessionError&, const SessionError&) = default;

 private:
  SessionError(Kind kind, std::variant<quic::ConnectionError, WebTransportError, quic::SendDatagramError> payload)
      : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::variant<quic::ConnectionError, WebTransportError, quic::SendDatagramError> payload_;
};

// A failure of a session's send stream.
class WriteError {
 public:
  enum class Kind { Stopped, InvalidStopped, SessionError, ClosedStream };

  // The peer's STOP_SENDING with a WebTransport code.
  static WriteError stopped(std::uint32_t code);
  // The peer's STOP_SENDING with a code outside the WebTransport block.
  static WriteError invalid_stopped(codec::VarInt raw);
  WriteError(SessionError e) : kind_(Kind::SessionError), session_(std::move(e)) {}
  static WriteError closed_stream();

  Kind kind() const noexcept { return kind_; }
  std::uint32_t code() const noexcept { return code_; }               // Stopped
  codec::VarInt raw_code() const noexcept { return raw_; }            // InvalidStopped
  const SessionError* session() const noexcept { return session_ ? &*session_ : nullptr; }

  // "STOP_SENDING: 30", "invalid STOP_SENDING: 0", "session error: ...", "stream closed".
  std::string text() const;

  friend bool operator==(const WriteError&, const WriteError&) = default;

 private:
  WriteError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint32_t code_ = 0;
  codec::VarInt raw_;
  std::optional<SessionError> session_;
};

// A failure of a session's receive stream.
class ReadError {
 public:
  enum class Kind { SessionError, Reset, InvalidReset, ClosedStream, IllegalOrderedRead };

  ReadError(SessionError e) : kind_(Kind::SessionError), session_(std::move(e)) {}
  // The peer's RESET_STREAM with a WebTransport code.
  static ReadError reset(std::uint32_t code);
  // The peer's RESET_STREAM with a code outside the WebTransport block.
  static ReadError invalid_reset(codec::VarInt raw);
  static ReadError closed_stream();
  static ReadError illegal_ordered_read();

  Kind kind() const noexcept { return kind_; }
  std::uint32_t code() const noexcept { return code_; }     // Reset
  codec::VarInt raw_code() const noexcept { return raw_; }  // InvalidReset
  const SessionError* session() const noexcept { return session_ ? &*session_ : nullptr; }

  // "session error: ...", "RESET_STREAM: 7", "invalid RESET_STREAM: 0",
  // "stream already closed", "ordered read on unordered stream".
  std::string text() const;

  friend bool operator==(const ReadError&, const ReadError&) = default;

 private:
  ReadError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint32_t code_ = 0;
  codec::VarInt raw_;
  std::optional<SessionError> session_;
};

// finish, reset or set_priority on a send stream already finished or reset.
struct ClosedStream {
  std::string text() const { return "stream closed"; }
  friend bool operator==(const ClosedStream&, const ClosedStream&) = default;
};

// How a session ended: closed by this side (close or terminate), closed by the
// peer (its CLOSE_WEBTRANSPORT_SESSION capsule, or the clean end of its half
// of the CONNECT stream, which means the same), or ended by a failure (the
// connection was lost, timed out or closed without a capsule, or the CONNECT
// stream failed).
enum class CloseOrigin { Local, Remote, Failed };
// "local", "remote", "failed".
const char* close_origin_text(CloseOrigin origin) noexcept;

// Why a session ended: a write-once cell shared by all of a session's handles
// and streams. Safe from any thread: the first record wins, later ones are
// discarded, and readers see nothing or the complete value.
class CloseReason {
 public:
  // Stores `error`, with who ended the session, if nothing is recorded yet;
  // returns true when it was stored.
  bool record(SessionError error, CloseOrigin origin = CloseOrigin::Local);
  // The recorded reason, if any (a copy).
  std::optional<SessionError> get() const;
  // The origin recorded with the reason; Failed while none is recorded (a
  // session whose connection ended with nothing recorded ended by a failure).
  CloseOrigin origin() const;
  // The error a session operation returns: a copy of the recorded reason when
  // `error` is connection-level and a reason is recorded, else `error` itself.
  // Records nothing.
  SessionError map(SessionError error) const;

 private:
  mutable std::mutex mutex_;
  std::optional<SessionError> reason_;
  CloseOrigin origin_ = CloseOrigin::Failed;
};

// A violated internal invariant (for instance a 0-RTT rejection, which cannot
// happen because this system never sends 0-RTT data): logs `what` and aborts.
[[noreturn]] void invariant_violation(const char* what);

inline std::ostream& operator<<(std::ostream& os, const WebTransportError& e) { return os << e.text(); }
inline std::ostream& operator<<(std::ostream& os, const SessionError& e) { return os << e.text(); }
inline std::ostream& operator<<(std::ostream& os, const WriteError& e) { return os << e.text(); }
inline std::ostream& operator<<(std::ostream& os, const ReadError& e) { return os << e.text(); }
inline std::ostream& operator<<(std::ostream& os, const ClosedStream& e) { return os << e.text(); }

}  // namespace wt::session
