#include "session/close_task.h"

#include <algorithm>
#include <optional>
#include <variant>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "codec/capsule.h"
#include "codec/error.h"
#include "codec/frame.h"
#include "codec/varint.h"
#include "log/log.h"
#include "runtime/runtime.h"
#include "session/cancellation.h"

namespace wt::session::detail {

namespace {

using Capsule = codec::Capsule;


// The exchange half of the close task: capsule, finish, then the peer's close.
// Run as a branch of the race, in a coroutine thread of its own: once the timer
// has won, it ends quietly (its cancelled write is no failure to log, and no
// exception is raised for it; see session/cancellation.h).
asio::awaitable<void> send_capsule_and_wait(quic::QuicConnection conn, quic::QuicSendStream connect,
                                            quic::SharedBytes frame, std::uint64_t h3_code) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto write = connect.write_all(std::move(frame));
  auto written = co_await std::move(write);
  if (cancel_requested(co_await asio::this_coro::cancellation_state)) co_return;
  if (!written) {
    const std::string e = written.error().text();
    log::warn("failed to write CloseWebTransportSession capsule", log::field("e", e));
    conn.close(h3_code, {});
    co_return;
  }
  if (auto finished = connect.finish(); !finished) {
    const std::string e = finished.error().text();
    log::warn("failed to finish CONNECT send stream", log::field("e", e));
    conn.close(h3_code, {});
    co_return;
  }
  auto closed = conn.closed();
  co_await std::move(closed);
}

asio::awaitable<void> force_close_at(quic::QuicConnection conn, runtime::Clock::time_point deadline,
                                     std::uint64_t h3_code) {
  auto sleep = runtime::sleep_until(deadline);
  if (!co_await std::move(sleep)) co_return;
  log::debug("timeout waiting for peer to close; force-closing connection");
  conn.close(h3_code, {});
}

}  // namespace

std::chrono::steady_clock::duration close_timeout(std::chrono::microseconds rtt) {
  return std::max<std::chrono::steady_clock::duration>(3 * rtt, kMinCloseTimeout);
}

asio::awaitable<void> close_with_capsule(quic::QuicConnection conn, quic::QuicSendStream connect, std::uint32_t code,
                                         std::string reason, std::chrono::steady_clock::duration timeout) {
  using namespace asio::experimental::awaitable_operators;
  const auto deadline = runtime::Clock::now() + timeout;
  const std::uint64_t h3_code = codec::to_http3_code(code).value();

  auto frame = codec::data_frame(Capsule(Capsule::CloseWebTransportSession{code, std::move(reason)}));
  if (!frame) {
    log::warn("capsule too large to encode as DATA frame");
    conn.close(h3_code, {});
    co_return;
  }

  auto exchange = send_capsule_and_wait(conn, connect, quic::SharedBytes::from(std::move(*frame)), h3_code);
  auto timer = force_close_at(conn, deadline, h3_code);
  auto race = (std::move(exchange) || std::move(timer));
  co_await std::move(race);
}

namespace {

// The connection's end, if it comes within the close timeout.
asio::awaitable<std::optional<quic::ConnectionError>> connection_end(quic::QuicConnection& conn) {
  using namespace asio::experimental::awaitable_operators;
  const auto deadline = runtime::Clock::now() + close_timeout(conn.rtt());
  auto peer = conn.closed();
  auto timer = runtime::sleep_until(deadline);
  auto race = (std::move(peer) || std::move(timer));
  auto first = co_await std::move(race);
  if (auto* ended = std::get_if<0>(&first)) co_return std::move(*ended);
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<void> run_recv(quic::QuicRecvStream recv, quic::QuicConnection conn,
                               std::shared_ptr<CloseReason> close_reason, std::shared_ptr<DrainSignal> drain) {
  std::optional<Capsule::CloseWebTransportSession> peer_close;
  bool failed = false;
  bool clean_end = false;  // the peer finished its half without a capsule
  {
    codec::Http3CapsuleReader<quic::QuicRecvStream> reader(std::move(recv));
    for (;;) {
      auto read = reader.read();
      auto capsule = co_await std::move(read);
      if (!capsule) {
        const std::string e = capsule.error().debug();
        log::warn("failed to read capsule", log::field("e", e));
        failed = true;
        break;
      }
      if (!*capsule) {  // the stream's clean end
        clean_end = true;
        break;
      }
      const Capsule& c = **capsule;
      if (auto* close = c.get_if<Capsule::CloseWebTransportSession>()) {
        peer_close = *close;
        break;
      }
      if (c.get_if<Capsule::DrainWebTransportSession>()) {
        log::debug("received WT_DRAIN_SESSION");
        drain->mark();
        continue;
      }
      if (auto* unknown = c.get_if<Capsule::Unknown>()) {
        const std::string typ = "0x" + unknown->typ.hex();
        const std::size_t size = unknown->payload.size();
        log::warn("unknown capsule", log::field("typ", typ), log::field("size", size));
      }
      // Grease capsules (RFC 9297 section 5.4) are skipped silently.
    }
  }  // the CONNECT receive stream is released here

  if (peer_close) {
    close_reason->record(WebTransportError::closed(peer_close->code, peer_close->reason), CloseOrigin::Remote);
    conn.close(codec::to_http3_code(peer_close->code).value(), as_bytes(peer_close->reason));
  } else if (failed && conn.is_closing()) {
    // Nothing to record: the connection's own end (a peer's abrupt close with
    // its code, a timeout) is what closed() reports.
  } else if (failed) {
    // The read fails when the connection is going (an idle timeout, the peer's close without a
    // capsule, not yet seen by this side) or when the peer broke the stream. A connection that
    // ends within the close timeout is why the session ended, as closed() reports it, whichever of
    // the two learns of it first; otherwise this side ends the session.
    auto wait = connection_end(conn);
    if (auto ended = co_await std::move(wait)) {
      close_reason->record(SessionError::from_connection(std::move(*ended)), CloseOrigin::Failed);
    } else if (close_reason->record(SessionError::connection(quic::ConnectionError::locally_closed()),
                                    CloseOrigin::Failed)) {
      conn.close(codec::to_http3_code(0).value(), {});
    }
  } else if (close_reason->record(SessionError::connection(quic::ConnectionError::locally_closed()),
                                  clean_end ? CloseOrigin::Remote : CloseOrigin::Failed)) {
    // The end may answer our own end of the stream (every handle released):
    // the peer is then still ending the session, and a connection close
    // arriving at once makes Chromium report a failure instead of the close.
    // The peer gets the close timeout to close the connection itself.
    auto wait = connection_end(conn);
    co_await std::move(wait);
    conn.close(codec::to_http3_code(0).value(), {});
  }
  // Otherwise this side ended first with close(): the end of the stream answers
  // our capsule, and the close task closes the connection (when the peer has
  // not by its deadline). Closing at once here could overtake the peer's
  // handling of the capsule, which Chromium reports as a failure.
}

}  // namespace wt::session::detail
