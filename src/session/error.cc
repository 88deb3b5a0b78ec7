/*
 * Builds the session layer's errors, renders them as text and keeps the reason a session ended.
 * Each text() picks the table row for the error's kind, and a row with a function appends detail
 * from the error, so a wrapped error prints inside the text of the one around it. A lost
 * connection enters through from_connection, which may turn it into a WebTransport close;
 * CloseReason::map then swaps it for the reason already recorded, if there is one.
 */
#include "session/error.h"

#include <cstdio>
#include <cstdlib>

#include "base/kind_table.h"
#include "codec/error.h"
#include "log/log.h"
#include "session/utf8_lossy.h"

namespace wt::session {

namespace {

// ---- texts: one row per kind, in the order of the kind enum ----

std::string closed_text(const WebTransportError& e) {
  return "code=" + std::to_string(e.code()) + " reason=" + e.reason();
}
// read() is null for the other kinds and is not checked here, so this function fits the ReadError
// row only; read_error() sets that kind and io_ together.
std::string quic_read_text(const WebTransportError& e) { return e.read()->text(); }
std::string quic_write_text(const WebTransportError& e) { return e.write()->text(); }

constexpr TextRow<WebTransportError> kWebTransportErrorRows[] = {
    {WebTransportError::Kind::Closed, "closed: ", closed_text},
    {WebTransportError::Kind::UnknownSession, "unknown session"},
    {WebTransportError::Kind::ReadError, "read error: ", quic_read_text},
    {WebTransportError::Kind::WriteError, "write error: ", quic_write_text},
};
// The last enumerator is named by hand: a kind appended to the enum needs a row above and its name
// here.
static_assert(kinds_in_order(kWebTransportErrorRows, WebTransportError::Kind::WriteError));

std::string connection_text(const SessionError& e) { return e.connection_error()->text(); }
std::string webtransport_text(const SessionError& e) { return e.webtransport()->text(); }
std::string datagram_text(const SessionError& e) { return e.datagram()->text(); }

constexpr TextRow<SessionError> kSessionErrorRows[] = {
    {SessionError::Kind::ConnectionError, "connection error: ", connection_text},
    {SessionError::Kind::WebTransportError, "webtransport error: ", webtransport_text},
    {SessionError::Kind::SendDatagramError, "send datagram error: ", datagram_text},
};
static_assert(kinds_in_order(kSessionErrorRows, SessionError::Kind::SendDatagramError));

// The stream errors' codes, and the session error they carry.
template <class Error>
std::string code_text(const Error& e) {
  return std::to_string(e.code());
}
template <class Error>
std::string raw_code_text(const Error& e) {
  return e.raw_code().text();
}
// Relies on the constructor from SessionError, which sets the kind and session_ together;
// session() is null for the other kinds.
template <class Error>
std::string session_text(const Error& e) {
  return e.session()->text();
}

constexpr TextRow<WriteError> kWriteErrorRows[] = {
    {WriteError::Kind::Stopped, "STOP_SENDING: ", code_text<WriteError>},
    {WriteError::Kind::InvalidStopped, "invalid STOP_SENDING: ", raw_code_text<WriteError>},
    {WriteError::Kind::SessionError, "session error: ", session_text<WriteError>},
    {WriteError::Kind::ClosedStream, "stream closed"},
};
static_assert(kinds_in_order(kWriteErrorRows, WriteError::Kind::ClosedStream));

constexpr TextRow<ReadError> kReadErrorRows[] = {
    {ReadError::Kind::SessionError, "session error: ", session_text<ReadError>},
    {ReadError::Kind::Reset, "RESET_STREAM: ", code_text<ReadError>},
    {ReadError::Kind::InvalidReset, "invalid RESET_STREAM: ", raw_code_text<ReadError>},
    {ReadError::Kind::ClosedStream, "stream already closed"},
    {ReadError::Kind::IllegalOrderedRead, "ordered read on unordered stream"},
};
static_assert(kinds_in_order(kReadErrorRows, ReadError::Kind::IllegalOrderedRead));

constexpr KindText<CloseOrigin> kCloseOriginRows[] = {
    {CloseOrigin::Local, "local"},
    {CloseOrigin::Remote, "remote"},
    {CloseOrigin::Failed, "failed"},
};
static_assert(kinds_in_order(kCloseOriginRows, CloseOrigin::Failed));

}  // namespace

std::string WebTransportError::text() const { return text_of(kWebTransportErrorRows, kind_, *this); }
std::string SessionError::text() const { return text_of(kSessionErrorRows, kind_, *this); }
std::string WriteError::text() const { return text_of(kWriteErrorRows, kind_, *this); }
std::string ReadError::text() const { return text_of(kReadErrorRows, kind_, *this); }
// The rows hold string literals, so the pointer is null-terminated and stays valid for the life of
// the program.
const char* close_origin_text(CloseOrigin origin) noexcept { return row_of(kCloseOriginRows, origin).text.data(); }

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

// ---- SessionError ----

SessionError SessionError::connection(quic::ConnectionError e) { return SessionError(Kind::ConnectionError, std::move(e)); }

SessionError SessionError::send_datagram(quic::SendDatagramError e) {
  return SessionError(Kind::SendDatagramError, std::move(e));
}

SessionError SessionError::from_connection(quic::ConnectionError e) {
  if (e.kind == quic::ConnectionError::Kind::ApplicationClosed) {
    // Tests whether a code was decoded, not its value, so application code 0 still makes a close.
    // When none was, e has only been read and moves on whole below.
    if (auto code = codec::from_http3_code(e.code)) {
      return WebTransportError::closed(*code, utf8_lossy(as_bytes(e.reason)));
    }
  }
  return connection(std::move(e));
}

// A Closed error counts because from_connection turns some connection closes into that kind; the
// other WebTransport kinds do not, so map() leaves them alone.
bool SessionError::is_connection_level() const noexcept {
  switch (kind_) {
    case Kind::ConnectionError: return true;
    case Kind::SendDatagramError: return datagram()->kind == quic::SendDatagramError::Kind::ConnectionLost;
    case Kind::WebTransportError: return webtransport()->kind() == WebTransportError::Kind::Closed;
  }
  return false;
}

// ---- WriteError ----

WriteError WriteError::stopped(std::uint32_t code) {
  WriteError e(Kind::Stopped);
  e.code_ = code;
  return e;
}

WriteError WriteError::invalid_stopped(codec::VarInt raw) {
  WriteError e(Kind::InvalidStopped);
  // A VarInt can hold up to 62 bits, so the raw code is kept apart from the 32-bit code_, which
  // stays 0 for this kind.
  e.raw_ = raw;
  return e;
}

WriteError WriteError::closed_stream() { return WriteError(Kind::ClosedStream); }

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

// ---- CloseReason ----

bool CloseReason::record(SessionError error, CloseOrigin origin) {
  std::lock_guard lock(mutex_);
  // The first record wins, origin included: after a Local close, the connection loss that follows
  // returns false here and changes neither field.
  if (reason_) return false;
  reason_.emplace(std::move(error));
  origin_ = origin;
  return true;
}

// get() and origin() lock separately. Once get() has returned a reason, a later origin() belongs
// to it, since neither changes again; asked in the other order, origin() may say Failed just
// before a Local reason appears.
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
  // get() returns a copy and has released the mutex, so the move empties that copy and not the
  // shared cell. With Closed code 7 recorded, a later ConnectionError comes back as Closed code 7.
  if (auto recorded = get()) return std::move(*recorded);
  return error;
}

[[noreturn]] void invariant_violation(const char* what) {
  log::error("internal invariant violated", log::field("what", what));
  std::fprintf(stderr, "wt::session: internal invariant violated: %s\n", what);
  std::abort();
}

}  // namespace wt::session
