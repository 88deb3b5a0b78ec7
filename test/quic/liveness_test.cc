// How a connection learns its peer is gone, and when an endpoint lets go of its socket: keep-alive
// PINGs and their deadline, ICMP port unreachable, the handshake timeout, the socket's release.
// Every wait that must end early is raced against a bound far below the idle timeout configured
// (60 s), so a fault shows as a failure, not as a slow pass.
#include <gtest/gtest.h>

#include <optional>

#include <asio/experimental/awaitable_operators.hpp>

#include "lossy_relay.h"
#include "pair.h"

namespace wt::quic::test {
namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using Kind = ConnectionError::Kind;

constexpr std::chrono::milliseconds kLongIdle = 60s;
// Far more than any detection below takes, far less than the idle timeout.
constexpr std::chrono::milliseconds kBound = 20s;

TransportConfig with(std::chrono::milliseconds idle, std::chrono::milliseconds keep_alive = 0ms,
                     std::chrono::milliseconds handshake = 0ms) {
  TransportConfig t;
  t.idle_timeout = idle;
  t.keep_alive = keep_alive;
  t.handshake_timeout = handshake;
  return t;
}

// A UDP port on loopback that nothing listens on (bound, then closed again).
asio::ip::udp::endpoint closed_port(const asio::any_io_executor& ex) {
  asio::ip::udp::socket probe(ex, {asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint();
}

// The client's end of a connection made through `relay`, with the server's end.
asio::awaitable<Ends> connect_through(Pair& pair, LossyRelay& relay) {
  auto connecting = pair.client_ep.connect(pair.client_cfg, relay.address(), "localhost");
  EXPECT_TRUE(connecting);
  auto [client, server] = co_await (connecting->handshake() && Pair::accept_one(pair.server_ep));
  EXPECT_TRUE(client && server);
  co_return Ends{std::move(*client), std::move(*server)};
}

// The kind of error a connect to `remote` fails with, well within kBound (the test fails if it
// succeeds or takes longer).
asio::awaitable<std::optional<Kind>> failed_connect(Pair& pair, asio::ip::udp::endpoint remote) {
  auto connecting = pair.client_ep.connect(pair.client_cfg, remote, "localhost");
  EXPECT_TRUE(connecting);
  if (!connecting) co_return std::nullopt;
  auto outcome = co_await (connecting->handshake() || after(kBound));
  EXPECT_EQ(outcome.index(), 0u) << "the connect outlasted " << kBound.count() << " ms";
  if (outcome.index() != 0) co_return std::nullopt;
  auto conn = std::get<0>(std::move(outcome));
  EXPECT_FALSE(conn);
  if (conn) co_return std::nullopt;
  co_return conn.error().kind;
}

TEST(Liveness, KeepAliveHoldsAQuietConnectionPastTwiceTheIdleTimeout) {
  Loop loop;
  // Only the client sends PINGs; the server's ACKs keep both idle timers running.
  Pair pair(loop, with(1000ms, 200ms), with(1000ms));
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    auto outcome = co_await (ends.client.closed() || ends.server.closed() || after(2500ms));
    EXPECT_EQ(outcome.index(), 2u) << "the quiet connection ended";
    ends.client.close(0, {});
  }());
}

TEST(Liveness, KeepAliveFindsAPeerThatFellSilent) {
  Loop loop;
  Pair pair(loop, with(kLongIdle, 200ms), with(kLongIdle));
  auto relay = LossyRelay::start(loop.executor(), pair.server_address(), {});
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await connect_through(pair, *relay);
    auto opened = co_await ends.client.open_bi();
    CO_ASSERT_TRUE(opened);
    auto [send, recv] = std::move(*opened);
    relay->silence();
    // A read and an accept wait while the PINGs go unanswered.
    auto outcome = co_await ((recv.read_chunk(100) && ends.client.accept_uni() && ends.client.closed()) || after(kBound));
    CO_ASSERT_TRUE(outcome.index() == 0);
    auto [read, accepted, closed] = std::get<0>(std::move(outcome));
    EXPECT_EQ(closed.kind, Kind::TimedOut);
    CO_ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), ReadError::connection_lost(closed));
    CO_ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error(), closed);
  }());
  relay->stop();
}

TEST(Liveness, APeerWhosePortClosedIsRefusedAtItsNextPacket) {
  Loop loop;
  Pair pair(loop, with(kLongIdle, 200ms), with(kLongIdle));
  auto relay = LossyRelay::start(loop.executor(), pair.server_address(), {});
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await connect_through(pair, *relay);
    auto opened = co_await ends.client.open_bi();
    CO_ASSERT_TRUE(opened);
    auto [send, recv] = std::move(*opened);
    // The relay's sockets close: the client's next packet (a PING) meets port unreachable,
    // as when the peer's process has ended.
    relay->stop();
    auto outcome = co_await ((recv.read_chunk(100) && ends.client.read_datagram() && ends.client.closed()) ||
                             after(kBound));
    CO_ASSERT_TRUE(outcome.index() == 0);
    auto [read, datagram, closed] = std::get<0>(std::move(outcome));
    EXPECT_EQ(closed.kind, Kind::Refused);
    EXPECT_EQ(closed.text(), "connection refused");
    EXPECT_EQ(read.error(), ReadError::connection_lost(closed));
    EXPECT_EQ(datagram.error(), closed);
    EXPECT_FALSE(send.write_may_succeed());
  }());
}

TEST(Liveness, AConnectToAClosedPortIsRefused) {
  Loop loop;
  Pair pair(loop, with(kLongIdle), with(kLongIdle));
  loop.run([&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await failed_connect(pair, closed_port(loop.executor())), Kind::Refused);
  }());
}

TEST(Liveness, TheHandshakeTimeoutEndsAnUnansweredConnect) {
  Loop loop;
  Pair pair(loop, with(kLongIdle, 0ms, 300ms), with(kLongIdle));
  asio::ip::udp::socket sink(loop.executor(), {asio::ip::make_address("127.0.0.1"), 0});  // reads nothing
  loop.run([&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await failed_connect(pair, sink.local_endpoint()), Kind::TimedOut);
  }());
}

TEST(EndpointSocket, IsReleasedOnceItsHandlesAreGoneAndItsConnectionsEnded) {
  Loop loop;
  loop.run([&]() -> asio::awaitable<void> {
    std::optional<Pair> pair(std::in_place, loop);
    Ends ends = co_await pair->connect();
    const asio::ip::udp::endpoint address = pair->server_address();
    WeakQuicEndpoint weak = pair->server_ep.weak();
    pair.reset();  // both endpoints' handles go; both connections stay open
    auto early = co_await (weak.socket_closed() || after(300ms));
    EXPECT_EQ(early.index(), 1u) << "the socket closed under an open connection";
    ends.client.close(0, {});
    co_await ends.server.closed();
    // `ends` still holds both connections: only their end counts.
    co_await weak.socket_closed();
    auto again = QuicEndpoint::server(loop.executor(), server_config(), address);
    EXPECT_TRUE(again) << again.error().message();
  }());
}

}  // namespace
}  // namespace wt::quic::test
