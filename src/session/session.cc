/*
 * Builds a session on an established QUIC connection and carries out its operations. Creation
 * fills one shared SessionState, then starts two background tasks, one for the receiving half of
 * the CONNECT stream and one for the peer's control stream. Opening a stream goes from the
 * connection through the header write to the wrapped halves, in coroutines that hold the shared
 * state themselves. Connection failures pass through the shared close reason, so a recorded end
 * decides what later callers see. Closing and terminating therefore record the local end before
 * they touch the connection.
 */
#include "session/session.h"

#include <climits>
#include <optional>

#include <asio/strand.hpp>

#include "codec/error.h"
#include "session/cancellation.h"
#include "session/close_task.h"
#include "session/detail/session_state.h"
#include "session/stream_header.h"
#include "session/utf8_lossy.h"

namespace wt::session {

namespace {

using detail::SessionState;

// The raw connection error is converted first and then offered to the close reason, which
// substitutes the recorded end if there is one.
SessionError map_connection_error(const SessionState& s, quic::ConnectionError e) {
  return s.close_reason->map(SessionError::from_connection(std::move(e)));
}

// A call cancelled between two of its waits ends before the next one, which would throw.
std::optional<SessionError> cancelled(const SessionState& s, const asio::cancellation_state& state) {
  if (!cancel_requested(state)) return std::nullopt;
  return cancelled_error(*s.close_reason);
}

// The header write of a freshly opened stream, as the opener reports it.
SessionError map_header_write_error(const SessionState& s, quic::WriteError e) {
  // A lost connection is unwrapped so that it reads like the same loss met while opening. Other
  // write errors stay write errors, though they too go through the close reason.
  if (e.kind == quic::WriteError::Kind::ConnectionLost) {
    return map_connection_error(s, e.lost.value_or(quic::ConnectionError{}));
  }
  return s.close_reason->map(WebTransportError::write_error(std::move(e)));
}

// Writes `header` first on a new stream, at top priority so that it leaves
// before data of streams already open, then restores the default priority.
asio::awaitable<Result<void, SessionError>> write_header(const std::shared_ptr<SessionState>& s,
                                                         quic::QuicSendStream& send,
                                                         const std::shared_ptr<const Bytes>& header) {
  (void)send.set_priority(INT32_MAX);
  // The header buffer belongs to the session and is shared by the streams that use it. Passing the
  // shared pointer as owner next to the view keeps the bytes alive until they are acknowledged,
  // even if the session state is released earlier.
  auto write = send.write_all(quic::SharedBytes{header, ByteView(*header)});
  auto written = co_await std::move(write);
  // The priority is left raised on this path, which is harmless to ordering only because the
  // callers drop the stream after a failure.
  if (!written) co_return Err(map_header_write_error(*s, std::move(written).error()));
  (void)send.set_priority(0);
  co_return Result<void, SessionError>{};
}

// A stream just opened, once its header is written: the session's halves.
asio::awaitable<Result<std::pair<SendStream, RecvStream>, SessionError>> header_bi(std::shared_ptr<SessionState> s,
                                                                                   quic::QuicSendStream send,
                                                                                   quic::QuicRecvStream recv) {
  if (auto e = cancelled(*s, co_await asio::this_coro::cancellation_state)) co_return Err(std::move(*e));
  // write_header takes the state and the stream by reference, so both must stay in this frame
  // until it has been awaited. The stream may be moved out only afterwards.
  auto header = write_header(s, send, s->header_bi);
  auto written = co_await std::move(header);
  if (!written) co_return Err(std::move(written).error());  // both halves are released here
  // The halves must be built after the header write: SendStream takes the bytes written so far as
  // its header length, so wrapping it earlier would count the header as application data in
  // stats().
  co_return std::pair<SendStream, RecvStream>(SendStream(std::move(send), s->close_reason),
                                              RecvStream(std::move(recv), s->close_reason));
}

asio::awaitable<Result<SendStream, SessionError>> header_uni(std::shared_ptr<SessionState> s,
                                                             quic::QuicSendStream send) {
  if (auto e = cancelled(*s, co_await asio::this_coro::cancellation_state)) co_return Err(std::move(*e));
  auto header = write_header(s, send, s->header_uni);
  auto written = co_await std::move(header);
  if (!written) co_return Err(std::move(written).error());
  co_return SendStream(std::move(send), s->close_reason);
}

asio::awaitable<Result<std::pair<SendStream, RecvStream>, SessionError>> open_bi_owned(std::shared_ptr<SessionState> s) {
  auto open = s->conn.open_bi();
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(map_connection_error(*s, std::move(opened).error()));
  auto [send, recv] = std::move(*opened);
  auto ready = header_bi(s, std::move(send), std::move(recv));
  co_return co_await std::move(ready);
}

asio::awaitable<Result<SendStream, SessionError>> open_uni_owned(std::shared_ptr<SessionState> s) {
  auto open = s->conn.open_uni();
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(map_connection_error(*s, std::move(opened).error()));
  auto ready = header_uni(s, std::move(*opened));
  co_return co_await std::move(ready);
}

asio::awaitable<Result<std::optional<std::pair<SendStream, RecvStream>>, SessionError>> open_bi_now_owned(
    std::shared_ptr<SessionState> s) {
  using Opened = std::optional<std::pair<SendStream, RecvStream>>;
  // Only the opening avoids waiting for the peer's stream limit. Once a stream is granted, its
  // header write is awaited as in the ordinary open.
  auto open = s->conn.open_bi_now();
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(map_connection_error(*s, std::move(opened).error()));
  // An empty result is a success meaning that no stream is allowed right now, as distinct from the
  // error returned above.
  if (!*opened) co_return Opened();
  auto [send, recv] = std::move(**opened);
  auto ready = header_bi(s, std::move(send), std::move(recv));
  auto pair = co_await std::move(ready);
  if (!pair) co_return Err(std::move(pair).error());
  co_return Opened(std::move(*pair));
}

asio::awaitable<Result<std::optional<SendStream>, SessionError>> open_uni_now_owned(std::shared_ptr<SessionState> s) {
  using Opened = std::optional<SendStream>;
  auto open = s->conn.open_uni_now();
  auto opened = co_await std::move(open);
  if (!opened) co_return Err(map_connection_error(*s, std::move(opened).error()));
  if (!*opened) co_return Opened();
  auto ready = header_uni(s, std::move(**opened));
  auto send = co_await std::move(ready);
  if (!send) co_return Err(std::move(send).error());
  co_return Opened(std::move(*send));
}

asio::awaitable<Result<Bytes, SessionError>> read_datagram_owned(std::shared_ptr<SessionState> s) {
  // The prefix is the Quarter Stream ID (RFC 9297 section 2.1).
  const std::uint64_t quarter_id = s->session_id.value() / 4;
  // Each dropped datagram leads to another wait, so cancellation is checked on every turn. The
  // loop ends only with a matching datagram, a cancellation or a connection error.
  for (;;) {
    if (auto e = cancelled(*s, co_await asio::this_coro::cancellation_state)) co_return Err(std::move(*e));
    auto read = s->conn.read_datagram();
    auto datagram = co_await std::move(read);
    if (!datagram) co_return Err(map_connection_error(*s, std::move(datagram).error()));
    Bytes bytes = std::move(*datagram);
    Cursor cursor{ByteView(bytes)};
    auto prefix = codec::VarInt::decode(cursor);
    // Datagrams of another session, or without a readable prefix, are dropped.
    if (!prefix || prefix->value() != quarter_id) continue;
    // Strips the prefix in place, using the length the cursor consumed. For session ID 8 the
    // expected prefix is 2, so the bytes 02 68 69 leave 68 69. A datagram holding just the prefix
    // yields an empty payload, which is still a success.
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cursor.position()));
    co_return bytes;
  }
}

asio::awaitable<SessionError> closed_owned(std::shared_ptr<SessionState> s) {
  auto wait = s->conn.closed();
  // Waiting for the close yields an error value rather than a Result, so an orderly end also
  // arrives as a SessionError.
  auto error = co_await std::move(wait);
  co_return map_connection_error(*s, std::move(error));
}

}  // namespace

// The order of the steps matters. The session ID is read before the CONNECT send half is moved
// into the state, the headers and the datagram prefix are derived from that ID, and the close
// reason exists before the accept state and the receive task take their share of it. Both tasks
// start only once these fields are set.
Session Session::create(runtime::Executor executor, quic::QuicConnection conn, ControlStreams settings,
                        ConnectStream connected) {
  auto s = std::make_shared<SessionState>(executor, conn, std::move(settings));
  // A QUIC stream ID is at most 2^62 - 1, so it always fits.
  s->session_id = codec::VarInt::from_u64(connected.send.id()).value_or(codec::VarInt::MAX);
  s->header_uni = std::make_shared<const Bytes>(uni_stream_header(s->session_id));
  s->header_bi = std::make_shared<const Bytes>(bi_stream_header(s->session_id));
  s->header_datagram = datagram_prefix(s->session_id);
  // The sending half stays in the state so that a later close can take it out and send its capsule
  // on it.
  s->connect.emplace(std::move(connected.send));
  s->close_reason = std::make_shared<CloseReason>();
  s->accept = std::make_shared<detail::SessionAccept>(executor, conn, s->session_id, s->close_reason);
  s->response_fields = std::move(connected.response.fields);

  // The receive loop also keeps the control streams: released while the
  // connection is still open (every handle dropped), they would be stopped and
  // finished, and HTTP/3 peers close the connection when a control stream
  // closes (H3_CLOSED_CRITICAL_STREAM, RFC 9114 section 6.2.1).
  // Each background task runs on a strand of its own: the `||` races inside it must
  // not complete one branch while cancelling the other on another thread.
  runtime::spawn(asio::make_strand(executor), [recv = std::move(connected.recv), conn, reason = s->close_reason,
                            control = s->settings, drain = s->drain]() mutable {
    // The closure captures the pieces it needs rather than the session state. The control streams
    // are not passed on here; they are captured purely to be kept alive with the closure.
    return detail::run_recv(std::move(recv), std::move(conn), std::move(reason), std::move(drain));
  });
  // The peer's control stream is read on, for its GOAWAY; the task ends with the connection.
  runtime::spawn(asio::make_strand(executor), detail::read_control_stream(s->settings->recv, s->drain));

  // Only the response's field lines were moved out above, so its protocol and status can still be
  // read here.
  std::optional<std::string> protocol = connected.response.protocol;
  const std::uint16_t status = connected.response.status.value();
  return Session(std::move(s), std::move(connected.request), std::move(protocol), status);
}

codec::VarInt Session::session_id() const noexcept { return state_->session_id; }

const codec::FieldLines& Session::response_fields() const noexcept { return state_->response_fields; }

asio::ip::udp::endpoint Session::local_address() const { return state_->conn.local_address(); }

asio::ip::udp::endpoint Session::remote_address() const { return state_->conn.remote_address(); }

CloseOrigin Session::close_origin() const { return state_->close_reason->origin(); }

// This is not a coroutine itself: it hands a copy of the state pointer to one, so the running
// operation never refers back to this handle. The other open calls and read_datagram work the same
// way, and turning them into member coroutines would tie them to the handle's lifetime.
asio::awaitable<Result<std::pair<SendStream, RecvStream>, SessionError>> Session::open_bi() const {
  return open_bi_owned(state_);
}

asio::awaitable<Result<SendStream, SessionError>> Session::open_uni() const { return open_uni_owned(state_); }

asio::awaitable<Result<std::optional<std::pair<SendStream, RecvStream>>, SessionError>> Session::open_bi_now() const {
  return open_bi_now_owned(state_);
}

asio::awaitable<Result<std::optional<SendStream>, SessionError>> Session::open_uni_now() const {
  return open_uni_now_owned(state_);
}

asio::awaitable<Result<std::pair<SendStream, RecvStream>, SessionError>> Session::accept_bi() const {
  return detail::SessionAccept::accept_bi(state_->accept);
}

asio::awaitable<Result<RecvStream, SessionError>> Session::accept_uni() const {
  return detail::SessionAccept::accept_uni(state_->accept);
}

// Prefix and payload are copied into one buffer because they have to travel in a single QUIC
// datagram. The caller's payload is therefore needed only for the duration of the call.
Result<void, SessionError> Session::send_datagram(ByteView payload) const {
  Bytes buffer;
  buffer.reserve(state_->header_datagram.size() + payload.size());
  buffer.insert(buffer.end(), state_->header_datagram.begin(), state_->header_datagram.end());
  buffer.insert(buffer.end(), payload.begin(), payload.end());
  auto sent = state_->conn.send_datagram(std::move(buffer));
  if (!sent) return Err(state_->close_reason->map(SessionError::send_datagram(std::move(sent).error())));
  return {};
}

asio::awaitable<Result<Bytes, SessionError>> Session::read_datagram() const { return read_datagram_owned(state_); }

std::size_t Session::max_datagram_size() const {
  const auto limit = state_->conn.max_datagram_size();
  const std::size_t prefix = state_->header_datagram.size();
  // Checking the limit against the prefix first keeps the unsigned subtraction from wrapping. A
  // limit of 1200 with a 1-byte prefix gives 1199, and a limit of 0 gives 0. A limit equal to the
  // prefix also gives 0, although an empty payload would still fit.
  if (!limit || *limit < prefix) return 0;
  return *limit - prefix;
}

quic::ConnectionStats Session::stats() const { return state_->conn.stats(); }

void Session::close(std::uint32_t code, ByteView reason) const { detail::close_session(*state_, code, reason); }

void detail::close_session(SessionState& s, std::uint32_t code, ByteView reason) {
  // Recording doubles as the gate: when a reason is already present, the call ends here, so
  // repeated or concurrent closes start one exchange at most. Recording first also means that
  // errors caused by the shutdown are reported as the local end.
  if (!s.close_reason->record(SessionError::connection(quic::ConnectionError::locally_closed()),
                              CloseOrigin::Local)) {
    return;
  }
  std::optional<quic::QuicSendStream> connect;
  {
    // Swapping under the lock leaves the state empty, so the sending half has exactly one taker.
    // The lock is released before the closing work begins.
    std::lock_guard lock(s.connect_mutex);
    connect.swap(s.connect);
  }
  if (!connect) return;
  std::string text = utf8_lossy(reason);
  // The cut has to follow the replacement, because U+FFFD takes three bytes in UTF-8: ten stray
  // bytes can grow to thirty and pass a limit that the original reason met.
  text.resize(utf8_prefix(text, detail::kMaxCloseReason).size());
  if (auto executor = runtime::reachable()) {
    // The wait is fixed from the round-trip time at this moment. An RTT of 50 ms gives 150 ms,
    // while 20 ms would give 60 ms and is raised to the 100 ms minimum.
    const auto timeout = detail::close_timeout(s.conn.rtt());
    // The task receives the connection and takes ownership of the CONNECT sending half and the
    // text, so it does not depend on the session state or the caller's reason bytes.
    runtime::spawn(asio::make_strand(*executor),
                   detail::close_with_capsule(s.conn, std::move(*connect), code, std::move(text), timeout));
    return;
  }
  // No runtime to run the exchange on: close at once, without a capsule.
  s.conn.close(codec::to_http3_code(code).value(), as_bytes(text));
}

void Session::terminate(std::uint32_t code) const {
  SessionState& s = *state_;
  // The result is ignored on purpose, unlike in close_session: an earlier reason and origin are
  // kept, but the connection is closed regardless, which is what cuts short a close still in
  // progress.
  s.close_reason->record(SessionError::connection(quic::ConnectionError::locally_closed()), CloseOrigin::Local);
  s.conn.close(codec::to_http3_code(code).value(), {});
}

asio::awaitable<SessionError> Session::closed() const { return closed_owned(state_); }

asio::any_io_executor Session::executor() const { return state_->conn.executor(); }

}  // namespace wt::session
