#include "session/drain.h"

#include <string>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "codec/capsule.h"
#include "codec/frame.h"
#include "codec/goaway.h"
#include "codec/stream_io.h"
#include "codec/varint.h"
#include "log/log.h"
#include "session/detail/session_state.h"
#include "session/session.h"

namespace wt::session {
namespace detail {

void DrainSignal::mark() {
  if (marked_.exchange(true, std::memory_order_acq_rel)) return;
  waiters_.wake_all();
}

asio::awaitable<bool> DrainSignal::wait(quic::QuicConnection conn) {
  using namespace asio::experimental::awaitable_operators;
  // Enrolled before looking, so a mark() in between still wakes the wait.
  auto ticket = waiters_.enroll();
  if (marked()) co_return true;
  // The race runs on a strand of its own: the loser's cancellation must not run on another
  // worker while the winner completes. The list's wait completes with an error value when it
  // loses, instead of throwing inside the race.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto op = asio::co_spawn(
      strand,
      [this, ticket, conn]() mutable -> asio::awaitable<std::variant<std::tuple<std::error_code>, quic::ConnectionError>> {
        auto race = (waiters_.async_wait(ticket, asio::experimental::as_tuple(asio::use_awaitable)) || conn.closed());
        co_return co_await std::move(race);
      },
      asio::use_awaitable);
  co_await std::move(op);
  // A drain request that came with the end still counts.
  co_return marked();
}

asio::awaitable<void> read_control_stream(quic::QuicRecvStream recv, std::shared_ptr<DrainSignal> drain) {
  // A GOAWAY's payload is one VarInt, at most 8 bytes (RFC 9114 section 7.2.6).
  constexpr std::uint64_t kMaxGoAway = 8;
  for (;;) {
    auto type = co_await codec::VarInt::read_optional(recv);
    if (!type || !type->has_value()) co_return;  // the stream's end, or the connection's
    auto length = co_await codec::VarInt::read(recv);
    if (!length) co_return;
    if (codec::Frame(**type) != codec::Frame::GOAWAY) {
      // Frames we do not act on (PRIORITY_UPDATE, reserved types, ...) are skipped.
      auto skipped = co_await codec::skip_exact(recv, length->value());
      if (!skipped) co_return;
      continue;
    }
    if (length->value() > kMaxGoAway) {
      log::warn("malformed GOAWAY frame", log::field("size", length->value()));
      co_return;
    }
    Bytes payload(static_cast<std::size_t>(length->value()));
    auto read = co_await recv.read_exact(std::span<std::uint8_t>(payload));
    if (!read) co_return;
    auto goaway = codec::GoAway::decode(payload);
    if (!goaway) {
      log::warn("malformed GOAWAY frame", log::field("size", length->value()));
      co_return;
    }
    const std::string id = goaway->id.text();
    log::debug("received GOAWAY", log::field("id", id));
    drain->mark();
  }
}

asio::awaitable<void> send_drain(std::optional<quic::QuicSendStream> control,
                                 std::optional<quic::QuicSendStream> connect) {
  if (control) {
    Bytes frame;
    codec::GoAway{codec::VarInt::of(codec::GoAway::kGracefulServerId)}.encode(frame);
    auto write = control->write_all(quic::SharedBytes::from(std::move(frame)));
    auto written = co_await std::move(write);
    if (!written) {
      const std::string e = written.error().text();
      log::debug("failed to send GOAWAY", log::field("e", e));
    }
  }
  if (connect) {
    // A capsule without payload always fits a DATA frame.
    Bytes frame = *codec::data_frame(codec::Capsule(codec::Capsule::DrainWebTransportSession{}));
    auto write = connect->write_all(quic::SharedBytes::from(std::move(frame)));
    auto written = co_await std::move(write);
    if (!written) {
      const std::string e = written.error().text();
      log::debug("failed to send WT_DRAIN_SESSION", log::field("e", e));
    }
  }
}

}  // namespace detail

void Session::drain() const { detail::drain_session(*state_); }

void detail::drain_session(SessionState& s) {
  if (s.close_reason->get() || s.drain_sent.exchange(true)) return;
  std::optional<quic::QuicSendStream> connect;
  {
    std::lock_guard lock(s.connect_mutex);
    connect = s.connect;  // a copy: close() may still take the stream
  }
  // Our control stream's ID tells the role: server-initiated streams have bit 0 set
  // (RFC 9000 section 2.1).
  std::optional<quic::QuicSendStream> control;
  if ((s.settings->send.id() & 1) != 0) control = s.settings->send;
  runtime::spawn(asio::make_strand(s.executor), detail::send_drain(std::move(control), std::move(connect)));
}

asio::awaitable<bool> Session::draining() const {
  auto state = state_;  // held while waiting: the caller's handle may go
  auto wait = state->drain->wait(state->conn);
  co_return co_await std::move(wait);
}

}  // namespace wt::session
