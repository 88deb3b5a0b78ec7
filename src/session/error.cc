#include "session/error.h"

#include <cstdio>
#include <cstdlib>

#include "codec/error.h"
#include "log/log.h"
#include "session/utf8_lossy.h"

namespace wt::session {

// ---- WebTransportError ----

WebTransportError WebTransportError::closed(std::uint32_t code, std::string reason) {
  WebTransportError e(Kind::Closed);
  e.code_ = code;
  e.reason_ = std::move(reason);
  return e;
}

WebTransportError WebTransportError::unknown_session() { return WebTransportError(Kind::UnknownSession); }

WebTransportError WebTransportError::read_error(quic::ReadExactError error) {
  WebTransportError e(Kind::ReadError);
  e.io_ = std::move(error);
  return e;
}

WebTransportError WebTransportError::write_error(quic::WriteError error) {
  WebTransportError e(Kind::WriteError);
  e.io_ = std::move(error);
  return e;
}

std::string WebTransportError::text() const {
  switch (kind_) {
    case Kind::Closed: return "closed: code=" + std::to_string(code_) + " reason=" + reason_;
    case Kind::UnknownSession: return "unknown session";
    case Kind::ReadError: return "read error: " + read()->text();
    case Kind::WriteError: return "write error: " + write()->text();
  }
  return "unknown session";
}

// ---- SessionError ----

SessionError SessionError::connection(quic::ConnectionError e) { return SessionError(Kind::ConnectionError, std::move(e)); }

SessionError SessionError::send_datagram(quic::SendDatagramError e) {
  return SessionError(Kind::SendDatagramError, std::move(e));
}

SessionError SessionError::from_connection(quic::ConnectionError e) {
  if (e.kind == quic::ConnectionError::Kind::ApplicationClosed) {
    if (auto code = codec::from_http3_code(e.code)) {
      return WebTransportError::closed(*code, utf8_lossy(as_bytes(e.reason)));
    }
  }
  return connection(std::move(e));
}

bool SessionError::is_connection_level() const noexcept {
  switch (kind_) {
    case Kind::ConnectionError: return true;
    case Kind::SendDatagramError: return datagram()->kind == quic::SendDatagramError::Kind::ConnectionLost;
    case Kind::WebTransportError: return webtransport()->kind() == WebTransportError::Kind::Closed;
  }
  return false;
}

std::string SessionError::text() const {
  switch (kind_) {
    case Kind::ConnectionError: return "connection error: " + connection_error()->text();
    case Kind::WebTransportError: return "webtransport error: " + webtransport()->text();
    case Kind::SendDatagramError: return "send datagram error: " + datagram()->text();
  }
  return "connection error";
}

// ---- WriteError ----

WriteError WriteError::stopped(std::uint32_t code) {
  WriteError e(Kind::Stopped);
  e.code_ = code;
  return e;
}

WriteError WriteError::invalid_stopped(codec::VarInt raw) {
  WriteError e(Kind::InvalidStopped);
  e.raw_ = raw;
  return e;
}

WriteError WriteError::closed_stream() { return WriteError(Kind::ClosedStream); }

std::string WriteError::text() const {
  switch (kind_) {
    case Kind::Stopped: return "STOP_SENDING: " + std::to_string(code_);
    case Kind::InvalidStopped: return "invalid STOP_SENDING: " + raw_.text();
    case Kind::SessionError: return "session error: " + session_->text();
    case Kind::ClosedStream: return "stream closed";
  }
  return "stream closed";
}

// ---- ReadError ----

ReadError ReadError::reset(std::uint32_t code) {
  ReadError e(Kind::Reset);
  e.code_ = code;
  return e;
}

ReadError ReadError::invalid_reset(codec::VarInt raw) {
  ReadError e(Kind::InvalidReset);
  e.raw_ = raw;
  return e;
}

ReadError ReadError::closed_stream() { return ReadError(Kind::ClosedStream); }
ReadError ReadError::illegal_ordered_read() { return ReadError(Kind::IllegalOrderedRead); }

std::string ReadError::text() const {
  switch (kind_) {
    case Kind::SessionError: return "session error: " + session_->text();
    case Kind::Reset: return "RESET_STREAM: " + std::to_string(code_);
    case Kind::InvalidReset: return "invalid RESET_STREAM: " + raw_.text();
    case Kind::ClosedStream: return "stream already closed";
    case Kind::IllegalOrderedRead: return "ordered read on unordered stream";
  }
  return "stream already closed";
}

// ---- CloseReason ----

const char* close_origin_text(CloseOrigin origin) noexcept {
  switch (origin) {
    case CloseOrigin::Local: return "local";
    case CloseOrigin::Remote: return "remote";
    case CloseOrigin::Failed: return "failed";
  }
  return "failed";
}

bool CloseReason::record(SessionError error, CloseOrigin origin) {
  std::lock_guard lock(mutex_);
  if (reason_) return false;
  reason_.emplace(std::move(error));
  origin_ = origin;
  return true;
}

CloseOrigin CloseReason::origin() const {
  std::lock_guard lock(mutex_);
  return origin_;
}

std::optional<SessionError> CloseReason::get() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

SessionError CloseReason::map(SessionError error) const {
  if (!error.is_connection_level()) return error;
  if (auto recorded = get()) return std::move(*recorded);
  return error;
}

[[noreturn]] void invariant_violation(const char* what) {
  log::error("internal invariant violated", log::field("what", what));
  std::fprintf(stderr, "wt::session: internal invariant violated: %s\n", what);
  std::abort();
}

}  // namespace wt::session
