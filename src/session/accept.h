#pragma once
// SessionAccept: the incoming side of a session. It takes the peer's streams
// from the QUIC connection, reads their headers side by side and hands each
// stream of this session to exactly one waiting accept call.
//
// Each direction is a runtime::GatedQueue: a pull from the connection is
// started only by an accept call that finds nothing ready, each pulled stream's
// header is read in a task of its own, and each finished pull or header read
// wakes every waiter of its direction, whose next pass starts the next pull
// while someone still waits. The pulls and header reads of a direction advance
// only while at least one accept of the direction waits: when the last waiter
// leaves (its stream found, or its call cancelled or destroyed), they pause
// where they are, keeping every byte and stream they already have, and the next
// accept call resumes them. A pull still waiting in the connection then is
// cancelled, so that the connection keeps its next stream (a stream already on
// its way is handed back to it).
//
// Threading: accept_* may be called from any task at once. Each direction's
// state is behind its queue's blocking mutex, held for one non-blocking pass at
// a time and never across a wait. A cancelled accept completes (it never
// throws) with the error of a locally closed connection, passed through
// CloseReason::map.
#include <memory>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "codec/varint.h"
#include "quic/quic_connection.h"
#include "runtime/runtime.h"
#include "session/error.h"
#include "session/recv_stream.h"
#include "session/send_stream.h"

namespace wt::session::detail {

class SessionAccept {
 public:
  SessionAccept(runtime::Executor executor, quic::QuicConnection conn, codec::VarInt session_id,
                std::shared_ptr<CloseReason> close_reason);
  // Drains both queues: paused pulls and header reads run to their end, and the
  // streams they hold are released.
  ~SessionAccept();
  SessionAccept(const SessionAccept&) = delete;
  SessionAccept& operator=(const SessionAccept&) = delete;

  using BiPair = std::pair<SendStream, RecvStream>;

  // The next incoming stream of this session; errors have passed CloseReason::map.
  static asio::awaitable<Result<RecvStream, SessionError>> accept_uni(std::shared_ptr<SessionAccept> self);
  static asio::awaitable<Result<BiPair, SessionError>> accept_bi(std::shared_ptr<SessionAccept> self);

 private:
  // Both directions' queues and what the passes keep.
  struct Core;
  std::unique_ptr<Core> core_;
};

// Logs a failed header read: debug "stream closed before its header" when the
// peer reset the stream or the connection went, warn "failed to decode stream
// header" for everything else.
void log_header_error(const WebTransportError& error, const char* direction);

}  // namespace wt::session::detail
