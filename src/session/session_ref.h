#pragma once
// SessionRef: a reference to a session that keeps nothing of it alive. While some Session handle
// lives it can drain or close the session; it tells when the session's connection has closed
// whatever became of the handles. For owners that act on many sessions at once without changing
// their lives (a server's graceful shutdown): the last handle's release still ends a session as
// it would without them.
//
// Threading: every member may be called from any thread and any task at once.
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "quic/quic_connection.h"

namespace wt::session {

namespace detail {
struct SessionState;
}

class SessionRef {
 public:
  // Session::drain(), while a handle lives.
  void drain() const;
  // Session::close(code, reason) while a handle lives. Once every handle is gone the session is
  // ending already (its CONNECT stream was finished); the connection is then closed at once with
  // the code.
  void close(std::uint32_t code, ByteView reason) const;
  // Completes once the session's connection is closed.
  asio::awaitable<void> ended() const;

 private:
  friend class Session;
  SessionRef(std::weak_ptr<detail::SessionState> state, quic::QuicConnection conn)
      : state_(std::move(state)), conn_(std::move(conn)) {}

  std::weak_ptr<detail::SessionState> state_;
  // The connection handle alone holds no stream of the session, so the session ends as before.
  quic::QuicConnection conn_;
};

}  // namespace wt::session
