// Endpoints: refused connection attempts, empty datagrams, abandoned accept
// waits, closing, and many connections on one server.
#include <gtest/gtest.h>

#include <atomic>

#include <asio/detached.hpp>

#include <asio/experimental/awaitable_operators.hpp>

#include "pair.h"

namespace wt::quic::test {
namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Each refusal here is the return value of connect() itself, so the test body runs no coroutine
// and no handshake is needed to see it.
TEST(QuicEndpoint, ConnectRefusesBadArguments) {
  Loop loop;
  Pair pair(loop);
  struct Case {
    std::string name;
    asio::ip::udp::endpoint remote;
    ConnectError::Kind kind;
  };
  // Each row spoils one argument and keeps the other good, so the expected kind can only come from
  // the spoilt one: port 0 on a valid IPv4 address, then the unspecified IPv6 address with a valid
  // port.
  const Case cases[] = {
      {"", pair.server_address(), ConnectError::Kind::InvalidServerName},
      {"bad name!", pair.server_address(), ConnectError::Kind::InvalidServerName},
      {"localhost", {asio::ip::make_address("127.0.0.1"), 0}, ConnectError::Kind::InvalidRemoteAddress},
      {"localhost", {asio::ip::address_v6::any(), 443}, ConnectError::Kind::InvalidRemoteAddress},
  };
  for (const Case& c : cases) {
    auto r = pair.client_ep.connect(pair.client_cfg, c.remote, c.name);
    EXPECT_FALSE(r) << c.name;
    // EXPECT_FALSE does not end the test, so error() is read only when the attempt really was
    // refused.
    if (!r) {
      EXPECT_EQ(r.error().kind, c.kind) << c.name;
    }
  }
  // The address and the name are good here; only the TLS settings are absent from the default-made
  // config.
  auto no_tls = pair.client_ep.connect(ClientConfig{}, pair.server_address(), "localhost");
  ASSERT_FALSE(no_tls);
  EXPECT_EQ(no_tls.error().text(), "no default client config");
  // The close has to come last: from here on even good arguments are refused, which would hide the
  // reasons checked above.
  pair.client_ep.close();
  auto stopping = pair.client_ep.connect(pair.client_cfg, pair.server_address(), "localhost");
  ASSERT_FALSE(stopping);
  EXPECT_EQ(stopping.error().text(), "endpoint stopping");
}

// A UDP datagram may be empty: each endpoint drops it, before the handshake
// and on an open connection, and goes on reading what follows.
TEST(QuicEndpoint, EmptyDatagramsAreDropped) {
  Loop loop;
  Pair pair(loop);
  asio::ip::udp::socket stray(loop.executor(), loopback());
  // Only the port is taken from the endpoint. The address is spelled out as loopback, so the
  // datagram has a concrete destination whatever address the socket is bound to.
  const asio::ip::udp::endpoint client_address(asio::ip::make_address("127.0.0.1"),
                                               pair.client_ep.local_address().port());
  // Sent before the client starts to connect, so it is on its way to the server ahead of the first
  // handshake packet.
  stray.send_to(asio::const_buffer(), pair.server_address());
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    // Both go out before any stream data, so the server meets its empty datagram first and must
    // still read the ping after it.
    stray.send_to(asio::const_buffer(), client_address);
    stray.send_to(asio::const_buffer(), pair.server_address());
    auto opened = co_await e.client.open_bi();
    CO_ASSERT_TRUE(opened);
    auto [send, recv] = std::move(*opened);
    EXPECT_TRUE(co_await send.write_all(shared("ping")));
    EXPECT_TRUE(send.finish());
    auto accepted = co_await e.server.accept_bi();
    CO_ASSERT_TRUE(accepted);
    auto got = co_await read_all(accepted->second);
    CO_ASSERT_TRUE(got);
    EXPECT_EQ(text(*got), "ping");
    // The answer comes after the client's empty datagram.
    EXPECT_TRUE(co_await accepted->first.write_all(shared("pong")));
    EXPECT_TRUE(accepted->first.finish());
    auto back = co_await read_all(recv);
    CO_ASSERT_TRUE(back);
    EXPECT_EQ(text(*back), "pong");
  }());
}

// When one side of `||` completes, the other is cancelled. A connection attempt handed to a wait
// that is just being cancelled must stay available to the next accept().
TEST(QuicEndpoint, AbandonedAcceptWaitsLoseNoAttempt) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    // Nothing arrives: the wait is abandoned.
    auto idle = co_await (pair.server_ep.accept() || after(20ms));
    // The index tells which side completed first: 0 is the accept, 1 the timer.
    EXPECT_EQ(idle.index(), 1u);
    auto connecting = pair.client_ep.connect(pair.client_cfg, pair.server_address(), "localhost");
    CO_ASSERT_TRUE(connecting);
    // Waits abandoned at once, over and over, while the attempt arrives: one of
    // them, or the plain wait after them, gets it.
    std::optional<Incoming> incoming;
    // The zero timer makes nearly every round a race between cancellation and arrival. The loop
    // ends with the first attempt received, or after 200 rounds.
    for (int i = 0; i < 200 && !incoming; ++i) {
      auto r = co_await (pair.server_ep.accept() || after(0ms));
      if (r.index() == 0) incoming = std::move(std::get<0>(r));
    }
    // If the timer won all rounds, this wait has nothing to cancel it and returns when the attempt
    // comes. Had a cancelled wait swallowed the attempt, the test would hang or fail here.
    if (!incoming) incoming = co_await pair.server_ep.accept();
    CO_ASSERT_TRUE(incoming);
    // Both halves must run together, since each side needs the other's packets to complete its
    // handshake.
    auto [client, server] = co_await (connecting->handshake() && incoming->accept());
    EXPECT_TRUE(client);
    EXPECT_TRUE(server);
  }());
}

TEST(QuicEndpoint, CloseEndsWaitingAccepts) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    auto waiting = pair.server_ep.accept();
    pair.server_ep.close();
    auto r = co_await std::move(waiting);
    EXPECT_FALSE(r);
    // An accept begun after the close also ends with an empty result instead of waiting for good.
    // The server loop in ManyConcurrentConnectionsAllComplete uses that result to stop.
    EXPECT_FALSE(co_await pair.server_ep.accept());
  }());
}

// The bytes of writes are the application's (a Node.js Buffer, say): once the endpoint's
// connections are closed, none of them is held, although every handle is still alive.
TEST(QuicEndpoint, ClosedConnectionsLetGoOfTheirWrites) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    auto opened = co_await e.client.open_uni();
    CO_ASSERT_TRUE(opened);
    // More than the peer's stream window: most of it stays queued, unsent.
    auto owner = std::make_shared<Bytes>(8 << 20, std::uint8_t{7});
    // The weak pointer observes the buffer without keeping it alive: it expires when the last
    // SharedBytes referring to it is gone.
    std::weak_ptr<Bytes> watch = owner;
    SharedBytes bytes{owner, ByteView(*owner)};
    // Reset only after SharedBytes has taken its share and its view of the buffer. From here the
    // test holds the data through `bytes` alone, and gives that up in the move below.
    owner.reset();
    auto writing = opened->write_all(std::move(bytes));
    auto sent = co_await std::move(writing);
    EXPECT_TRUE(sent);
    // The write has completed although the server read nothing: completion means that the stream
    // took the bytes, not that the peer has them, so the 8 MiB buffer is still referenced.
    EXPECT_FALSE(watch.expired());
    pair.client_ep.weak().close_connections();
    // The end of the connection is awaited before the buffer is checked. `e` and `opened` are
    // still in scope, so the release cannot come from dropping a handle.
    EXPECT_EQ((co_await e.client.closed()).kind, ConnectionError::locally_closed().kind);
    EXPECT_TRUE(watch.expired());
  }());
}

TEST(QuicEndpoint, ManyConcurrentConnectionsAllComplete) {
  constexpr int kConnections = 200;
  Loop loop;
  Pair pair(loop);
  std::atomic<int> echoed{0};
  loop.run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // One count per client, whether it succeeds or not. The coroutines below capture this frame by
    // reference, so it has to wait until the clients are through.
    auto latch = std::make_shared<Latch>(ex, kConnections);
    auto serve = [&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      for (int i = 0; i < kConnections; ++i) {
        auto incoming = co_await pair.server_ep.accept();
        if (!incoming) co_return;
        // Each connection gets its own coroutine, so a slow handshake does not hold up the next
        // accept. It waits for closed() at the end because dropping the last handle would itself
        // close the connection, perhaps before the echo is delivered.
        asio::co_spawn(ex, [incoming = std::move(*incoming)]() mutable -> asio::awaitable<void> {
          auto conn = co_await incoming.accept();
          if (!conn) co_return;
          auto s = co_await conn->accept_bi();
          if (!s) co_return;
          auto got = co_await read_all(s->second);
          if (!got) co_return;
          (void)co_await s->first.write_all(SharedBytes::from(*got));
          (void)s->first.finish();
          (void)co_await conn->closed();
        }, asio::detached);
      }
    };
    auto client = [&](int i) -> asio::awaitable<void> {
      // The destructor counts down on every way out of the coroutine, early returns included.
      // Without it one failed client would leave the latch above zero and the test waiting
      // forever.
      struct Done {
        Latch& latch;
        ~Done() { latch.count_down(); }
      } done{*latch};
      auto connecting = pair.client_ep.connect(pair.client_cfg, pair.server_address(), "localhost");
      if (!connecting) co_return;
      auto conn = co_await connecting->handshake();
      // The message is evaluated only if the expectation fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(conn) << conn.error().text();
      if (!conn) co_return;
      auto s = co_await conn->open_bi();
      if (!s) co_return;
      std::string msg = "connection " + std::to_string(i);
      (void)co_await s->first.write_all(shared(msg));
      (void)s->first.finish();
      auto back = co_await read_all(s->second);
      // The text differs per client, so an answer delivered to the wrong connection is not
      // counted. The counter is atomic because coroutines may resume on different threads of the
      // loop.
      if (back && text(*back) == msg) ++echoed;
      conn->close(0, {});
    };
    asio::co_spawn(ex, serve(), asio::detached);
    for (int i = 0; i < kConnections; ++i) asio::co_spawn(ex, client(i), asio::detached);
    co_await latch->wait();
  }());
  // Clients that gave up quietly show here as a count below 200.
  EXPECT_EQ(echoed.load(), kConnections);
}

}  // namespace
}  // namespace wt::quic::test
