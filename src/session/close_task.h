#pragma once
// The two background tasks that end a session.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "quic/quic_connection.h"
#include "quic/quic_stream.h"
#include "session/drain.h"
#include "session/error.h"

namespace wt::session::detail {

// The longest close reason sent, in bytes: the limit of WT_CLOSE_SESSION's Application Error
// Message (draft-ietf-webtrans-http3, Session Termination), where W3C WebTransport close() cuts
// a reason too. Longer reasons are cut on a UTF-8 character boundary.
inline constexpr std::size_t kMaxCloseReason = 1024;

// The least time the close task waits for the peer to close the connection.
inline constexpr std::chrono::milliseconds kMinCloseTimeout{100};

// max(3 x rtt, kMinCloseTimeout).
std::chrono::steady_clock::duration close_timeout(std::chrono::microseconds rtt);

// Sends CLOSE_WEBTRANSPORT_SESSION (draft-ietf-webtrans-http3 section 5) in one
// DATA frame on the CONNECT stream, finishes it and waits for the peer to close
// the connection; closes it itself with to_http3_code(code) and an empty reason
// on any failure or once `timeout` has passed since the start.
asio::awaitable<void> close_with_capsule(quic::QuicConnection conn, quic::QuicSendStream connect, std::uint32_t code,
                                         std::string reason, std::chrono::steady_clock::duration timeout);

// The receive loop: reads capsules off the CONNECT stream until the peer's
// close capsule, the stream's end or a failure, records why the session ended
// (first writer wins) and closes the connection. A read that failed because
// the connection ended records nothing: the connection's end explains it.
// After another failed read, a connection that ends within the close timeout
// records its own error, not a local end.
// The peer's WT_DRAIN_SESSION marks `drain`.
asio::awaitable<void> run_recv(quic::QuicRecvStream recv, quic::QuicConnection conn,
                               std::shared_ptr<CloseReason> close_reason, std::shared_ptr<DrainSignal> drain);

}  // namespace wt::session::detail
