#pragma once
// Draining (draft-ietf-webtrans-http3 section 4.7): either peer may ask the other to end the
// session gracefully, soon, with a WT_DRAIN_SESSION capsule on the CONNECT stream or, for the
// whole connection, an HTTP/3 GOAWAY frame on its control stream. The session may go on being
// used meanwhile; the request is a signal to the application.
#include <atomic>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "quic/quic_connection.h"
#include "quic/quic_stream.h"
#include "runtime/waiter_list.h"

namespace wt::session::detail {

// The peer's request to drain, as seen by this side: set once, never cleared.
// Threading: every member may be called from any thread.
class DrainSignal {
 public:
  void mark();
  bool marked() const noexcept { return marked_.load(std::memory_order_acquire); }
  // True once the peer asked; false once `conn` closed without the peer asking.
  asio::awaitable<bool> wait(quic::QuicConnection conn);

 private:
  std::atomic<bool> marked_{false};
  runtime::WaiterList waiters_;
};

// Reads the peer's control stream after its SETTINGS frame until it ends or fails (the
// connection's end): a GOAWAY marks `drain`, other frames are skipped. A malformed GOAWAY ends
// the reading, logged; the stream is then left unread.
asio::awaitable<void> read_control_stream(quic::QuicRecvStream recv, std::shared_ptr<DrainSignal> drain);

// Asks the peer to drain: GOAWAY on `control` (a server's own control stream; none for a client,
// whose GOAWAY would speak of server pushes), then WT_DRAIN_SESSION on `connect` (none once the
// session's close took the CONNECT stream). Failures are logged; the session goes on either way.
asio::awaitable<void> send_drain(std::optional<quic::QuicSendStream> control,
                                 std::optional<quic::QuicSendStream> connect);

}  // namespace wt::session::detail
