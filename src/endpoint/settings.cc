#include "endpoint/settings.h"

#include <array>
#include <exception>
#include <optional>
#include <tuple>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/kind_table.h"
#include "log/log.h"
#include "session/cancellation.h"

namespace wt::endpoint {

namespace {

// One row per kind, in the order of the kind enum: the fixed text, which the codec's error
// follows (a lost connection shows nothing).
constexpr KindText<SettingsError::Kind> kSettingsErrorRows[] = {
    {SettingsError::Kind::Protocol, "protocol error: "},
    {SettingsError::Kind::WebTransportUnsupported, "WebTransport is not supported"},
    {SettingsError::Kind::Connection, "connection error"},
};
static_assert(kinds_in_order(kSettingsErrorRows, SettingsError::Kind::Connection));

}  // namespace

std::string SettingsError::text() const {
  std::string out(row_of(kSettingsErrorRows, kind()).text);
  if (const auto* codec = codec_error()) out += codec->text();
  return out;
}

SettingsError&& SettingsError::holding(std::shared_ptr<const void> streams) && {
  if (streams) {
    held_ = held_ ? std::make_shared<const std::pair<std::shared_ptr<const void>, std::shared_ptr<const void>>>(
                        std::move(held_), std::move(streams))
                  : std::move(streams);
  }
  return std::move(*this);
}

namespace {

template <class Stream>
std::shared_ptr<const void> held(Stream stream) {
  return std::make_shared<const Stream>(std::move(stream));
}

// Cancels the other half as soon as one half fails (or throws).
struct FirstFailure {
  template <class R>
  asio::cancellation_type_t operator()(const std::exception_ptr& thrown, const std::optional<R>& result) const {
    return (thrown || !result || !*result) ? asio::cancellation_type::all : asio::cancellation_type::none;
  }
};

// One half, as the entry of its own coroutine thread. Its cancellation (the
// other half failed) reaches the QUIC operation it waits in, which completes
// with its cancelled value; the thread never throws for it (see
// session/cancellation.h). co_spawn hands a default-constructed value to its
// completion when the coroutine throws, which a Result cannot be: hence the
// optional.
template <class R>
asio::awaitable<std::optional<R>> half(asio::awaitable<R> task) {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_return co_await std::move(task);
}

SettingsError cancelled() {
  return SettingsError::connection(quic::ConnectionError::locally_closed());
}

}  // namespace

asio::awaitable<Result<quic::QuicSendStream, SettingsError>> Settings::open(quic::QuicConnection& conn) {
  codec::Settings ours;
  ours.enable_webtransport(1);
  log::debug("sending SETTINGS frame", log::field("settings", ours));

  auto stream = co_await conn.open_uni();
  if (!stream) co_return Err(SettingsError::connection(std::move(stream).error()));
  if (session::cancel_requested(co_await asio::this_coro::cancellation_state)) co_return Err(cancelled());

  Bytes preamble;
  ours.encode(preamble);
  auto written = co_await stream->write_all(quic::SharedBytes::from(std::move(preamble)));
  if (!written) co_return Err(SettingsError::protocol(codec::SettingsError(std::move(written).error())));
  co_return std::move(*stream);
}

asio::awaitable<Result<quic::QuicRecvStream, SettingsError>> Settings::accept(quic::QuicConnection& conn) {
  auto stream = co_await conn.accept_uni();
  if (!stream) co_return Err(SettingsError::connection(std::move(stream).error()));
  if (session::cancel_requested(co_await asio::this_coro::cancellation_state)) co_return Err(cancelled());

  auto theirs = co_await codec::Settings::read(*stream);
  if (!theirs) co_return Err(SettingsError::protocol(std::move(theirs).error()));
  log::debug("received SETTINGS frame", log::field("settings", *theirs));

  if (theirs->supports_webtransport() == 0) {
    co_return Err(SettingsError::webtransport_unsupported().holding(held(std::move(*stream))));
  }
  co_return std::move(*stream);
}

asio::awaitable<Result<Settings, SettingsError>> Settings::connect(quic::QuicConnection& conn) {
  // One strand for both halves: they never run at the same time, and the open
  // half, spawned first, starts first.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto [order, open_thrown, opened, accept_thrown, accepted] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(strand, half(open(conn)), asio::experimental::deferred),
          asio::co_spawn(strand, half(accept(conn)), asio::experimental::deferred))
          .async_wait(FirstFailure{}, asio::use_awaitable);

  // Neither half throws; should one fail to run at all (memory), the exchange
  // fails as if the connection had gone.
  if (!opened || !accepted) co_return Err(cancelled());
  // The half that finished first is the one that failed first; the other may
  // hold only the error of its cancellation.
  auto& send = *opened;
  auto& recv = *accepted;
  // The other half's stream, if it got one, goes with the error (see holding()).
  const bool open_first = order[0] == 0;
  if (!send && (open_first || recv)) {
    co_return Err(std::move(send).error().holding(recv ? held(std::move(*recv)) : nullptr));
  }
  if (!recv) co_return Err(std::move(recv).error().holding(send ? held(std::move(*send)) : nullptr));
  co_return Settings{{std::move(*send), std::move(*recv)}};
}

}  // namespace wt::endpoint
