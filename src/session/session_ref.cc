/*
 * Drains or closes a session through a weak pointer locked for just that call, and turns to its
 * own connection handle to wait for the end or to close once the state is gone.
 */
#include "session/session_ref.h"

#include "codec/error.h"
#include "session/detail/session_state.h"
#include "session/session.h"

namespace wt::session {

void SessionRef::drain() const {
  if (auto state = state_.lock()) detail::drain_session(*state);
}

void SessionRef::close(std::uint32_t code, ByteView reason) const {
  if (auto state = state_.lock()) {
    detail::close_session(*state, code, reason);
    return;
  }
  // conn_ is const in this method, so the call goes through a copy.
  quic::QuicConnection conn = conn_;
  conn.close(codec::to_http3_code(code).value(), reason);
}

SessionRef Session::ref() const { return SessionRef(state_, state_->conn); }

asio::awaitable<void> SessionRef::ended() const {
  quic::QuicConnection conn = conn_;  // the caller's reference may go away meanwhile
  auto closed = conn.closed();
  co_await std::move(closed);
}

}  // namespace wt::session
