#pragma once
// Session: one WebTransport session (draft-ietf-webtrans-http3) on one QUIC
// connection, as a cheap copyable handle. Its session ID is the stream ID of the
// CONNECT stream. Every handle shares the connection, the incoming-stream state,
// the close reason and the control streams; dropping every handle does not end
// the session (the receive loop keeps the connection until the CONNECT stream
// ends).
//
// Threading: every member may be called from any thread and any task at once.
// Asynchronous members hold a reference to the shared state while they run (they
// are the "owned" forms), so the handle they were called on may go away.
// Every error returned has passed through CloseReason::map: once the session's
// close reason is recorded, connection-level failures report that reason.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "codec/connect.h"
#include "codec/varint.h"
#include "quic/quic_connection.h"
#include "runtime/runtime.h"
#include "session/error.h"
#include "session/handshake.h"
#include "session/keying_material.h"
#include "session/recv_stream.h"
#include "session/send_stream.h"
#include "session/session_ref.h"

namespace wt::session {

namespace detail {
struct SessionState;
}

class Session {
 public:
  // Session::new: builds the session from the connection and the two finished
  // exchanges and starts its receive loop on `executor` (the runtime the caller
  // runs in). Never fails.
  static Session create(runtime::Executor executor, quic::QuicConnection conn, ControlStreams settings,
                        ConnectStream connected);

  // A new bidirectional stream, its header (0x41, session ID) already written.
  asio::awaitable<Result<std::pair<SendStream, RecvStream>, SessionError>> open_bi() const;
  // A new unidirectional stream, its header (0x54, session ID) already written.
  asio::awaitable<Result<SendStream, SessionError>> open_uni() const;
  // The same, but only if the peer's stream limit allows a stream now: none otherwise, without
  // waiting for the peer to allow more.
  asio::awaitable<Result<std::optional<std::pair<SendStream, RecvStream>>, SessionError>> open_bi_now() const;
  asio::awaitable<Result<std::optional<SendStream>, SessionError>> open_uni_now() const;
  // The peer's next stream of this session. Any number of calls may wait at
  // once, from any handles; each stream goes to exactly one of them.
  asio::awaitable<Result<std::pair<SendStream, RecvStream>, SessionError>> accept_bi() const;
  asio::awaitable<Result<RecvStream, SessionError>> accept_uni() const;

  // Sends one datagram at once (not asynchronous).
  Result<void, SessionError> send_datagram(ByteView payload) const;
  // The next datagram payload of this session; others are dropped silently.
  asio::awaitable<Result<Bytes, SessionError>> read_datagram() const;
  // The largest payload send_datagram takes now; 0 when none.
  std::size_t max_datagram_size() const;

  // Any thread, without waiting: the statistics of the session's connection (it carries this
  // session only).
  quic::ConnectionStats stats() const;
  // `length` bytes of keying material for `label` and `context` (keying_material.h): the limits
  // are checked first; fails with the session's error once the connection is closed.
  asio::awaitable<Result<Bytes, KeyingMaterialError>> export_keying_material(ByteView label, ByteView context,
                                                                              std::size_t length) const;

  // The protocol the CONNECT response selected, if any.
  const std::optional<std::string>& protocol() const noexcept { return response_protocol_; }
  // The CONNECT response's status code.
  std::uint16_t status() const noexcept { return response_status_; }
  // The CONNECT response's field lines in wire order, as received (client) or
  // sent (server).
  const codec::FieldLines& response_fields() const noexcept;
  const codec::ConnectRequest& request() const noexcept { return request_; }
  codec::VarInt session_id() const noexcept;

  // Another handle to the same session.
  Session clone() const { return *this; }
  // A reference that keeps the session from nothing (session_ref.h).
  SessionRef ref() const;

  // Closes the session with an application code and reason bytes: records the
  // local end and, when a runtime is reachable from the calling thread, sends
  // CLOSE_WEBTRANSPORT_SESSION in the background and force-closes the connection
  // after max(3 x RTT, 100 ms); otherwise closes the connection at once. Returns
  // at once; does nothing once a close reason is recorded. The reason is sent as
  // UTF-8 (invalid sequences replaced by U+FFFD), cut to kMaxCloseReason bytes.
  void close(std::uint32_t code, ByteView reason) const;
  // Ends the session abruptly: records the local end (unless a reason is
  // recorded already) and closes the connection at once with the application
  // code to_http3_code(code) and no reason; no capsule is sent, and a close
  // task still waiting for the peer is cut short. The peer sees the code as a
  // WebTransport close without a capsule.
  void terminate(std::uint32_t code) const;
  // Completes when the connection is closed, with why the session ended.
  asio::awaitable<SessionError> closed() const;
  // Who ended the session (see CloseOrigin); meaningful once closed() has
  // completed.
  CloseOrigin close_origin() const;
  // The connection's local address (its socket's bound address) and the peer's.
  asio::ip::udp::endpoint local_address() const;
  asio::ip::udp::endpoint remote_address() const;

  // Draining (draft-ietf-webtrans-http3 section 4.7). drain() asks the peer to end the session
  // soon: WT_DRAIN_SESSION on the CONNECT stream and, from a server, an HTTP/3 GOAWAY (which
  // refuses no stream) on its control stream. Returns at once; the session stays usable; does
  // nothing once a close reason is recorded or after the first call.
  void drain() const;
  // True once the peer asked this side to drain (either signal); false once the session ended
  // without such a request.
  asio::awaitable<bool> draining() const;
  // The connection's strand: tasks running on it reach the connection without a hand-off to
  // another worker.
  asio::any_io_executor executor() const;

 private:
  explicit Session(std::shared_ptr<detail::SessionState> state, codec::ConnectRequest request,
                   std::optional<std::string> protocol, std::uint16_t status)
      : state_(std::move(state)),
        request_(std::move(request)),
        response_protocol_(std::move(protocol)),
        response_status_(status) {}

  std::shared_ptr<detail::SessionState> state_;
  // Plain values copied with the handle.
  codec::ConnectRequest request_;
  std::optional<std::string> response_protocol_;
  std::uint16_t response_status_ = 200;
};

}  // namespace wt::session
