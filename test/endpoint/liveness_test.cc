// The liveness options of clients and servers, the set-up deadline on both sides, and the
// server's graceful shutdown. Waits that must end early are raced against a bound far below the
// idle timeout configured, so a fault shows as a failure, not as a slow pass.
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "endpoint/client.h"
#include "endpoint/liveness.h"
#include "endpoint/server.h"
#include "loopback.h"
#include "runtime/runtime.h"

namespace wt::endpoint {
namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

constexpr ms kLongIdle = 60s;
constexpr ms kBound = 20s;

asio::awaitable<void> after(ms d) { co_await runtime::sleep_for(d); }

Server make_server(test::Loop& loop, Liveness liveness = {}) {
  auto server = ServerBuilder()
                    .with_address(test::loopback())
                    .with_liveness(liveness)
                    .with_certificate(loop.executor(), test::server_cert().chain_der, test::server_cert().key_der());
  EXPECT_TRUE(server) << server.error().text();
  return std::move(*server);
}

Client make_client(test::Loop& loop, Liveness liveness = {}) {
  auto client = ClientBuilder().with_liveness(liveness).with_server_certificate_hashes(
      loop.executor(), {test::server_cert().sha256()});
  EXPECT_TRUE(client) << client.error().text();
  return std::move(*client);
}

TEST(Liveness, SetValuesReplaceTheDefaultsAndBoundTheSetUp) {
  const struct {
    const char* name;
    Liveness liveness;
    ms idle, keep_alive, handshake;
    std::optional<ms> deadline;
  } cases[] = {
      {"nothing set", {}, 30000ms, 0ms, 0ms, std::nullopt},
      {"idle timeout", {.idle_timeout = 5000ms}, 5000ms, 0ms, 0ms, std::nullopt},
      {"keep-alive: the idle timeout bounds the set-up", {.keep_alive = 1000ms}, 30000ms, 1000ms, 0ms, 30000ms},
      {"handshake timeout", {.keep_alive = 1000ms, .handshake_timeout = 700ms}, 30000ms, 1000ms, 700ms, 700ms},
  };
  for (const auto& c : cases) {
    quic::TransportConfig t = transport_config();
    c.liveness.apply(t);
    EXPECT_EQ(t.idle_timeout, c.idle) << c.name;
    EXPECT_EQ(t.keep_alive, c.keep_alive) << c.name;
    EXPECT_EQ(t.handshake_timeout, c.handshake) << c.name;
    EXPECT_EQ(setup_deadline(t), c.deadline) << c.name;
  }
}

// A server that takes connections in but whose script never accepts: the QUIC handshake
// completes, the SETTINGS and CONNECT exchanges never do.
TEST(ClientSetUp, ADeadlineEndsAConnectTheServerNeverAnswers) {
  const struct {
    const char* name;
    Liveness liveness;
  } cases[] = {
      {"handshake timeout", {.idle_timeout = kLongIdle, .handshake_timeout = 300ms}},
      {"keep-alive, bounded by the idle timeout", {.idle_timeout = 1000ms, .keep_alive = 200ms}},
  };
  for (const auto& c : cases) {
    test::Loop loop;
    Server server = make_server(loop);
    Client client = make_client(loop, c.liveness);
    auto text = loop.run([&]() -> asio::awaitable<std::string> {
      auto connect = client.connect(test::request_for(test::url_of(server.local_address(), "/")));
      auto outcome = co_await (std::move(connect) || after(kBound));
      if (outcome.index() == 1) co_return "still connecting";
      auto& session = std::get<0>(outcome);
      co_return session ? "connected" : session.error().text();
    }());
    EXPECT_EQ(text, "connection error: timed out") << c.name;
  }
}

TEST(ServerSetUp, APendingHandshakePastItsDeadlineIsDropped) {
  test::Loop loop;
  Server server = make_server(loop, {.idle_timeout = kLongIdle, .handshake_timeout = 300ms});
  quic::QuicEndpoint raw = *quic::QuicEndpoint::client(loop.executor());
  auto outcome = loop.run([&]() -> asio::awaitable<std::string> {
    // QUIC only: no SETTINGS, no CONNECT request.
    auto connecting = raw.connect(test::raw_client_config(), server.local_address(), "127.0.0.1");
    if (!connecting) co_return connecting.error().text();
    auto conn = co_await connecting->handshake();
    if (!conn) co_return conn.error().text();
    // The accept waits meanwhile: the handshakes advance, and their deadlines pass, only then.
    auto waited = co_await (server.accept() || conn->closed() || after(kBound));
    if (waited.index() == 0) co_return "accepted";
    if (waited.index() == 2) co_return "still open";
    co_return "closed";
  }());
  EXPECT_EQ(outcome, "closed");
}

// Two sessions: one ends itself once asked to drain, the other ignores the request and is
// closed with the shutdown's code and reason after the grace period.
TEST(ServerShutdown, DrainsEverySessionThenClosesThoseLeft) {
  test::Loop loop;
  Server server = make_server(loop);
  Client client = make_client(loop);
  const std::shared_ptr<SessionSet> sessions = server.sessions();
  auto seen = loop.run([&]() -> asio::awaitable<std::vector<std::string>> {
    // Holds both server sessions (the set alone keeps none alive), then shuts down.
    auto serve_then_shut_down = [&]() -> asio::awaitable<void> {
      std::vector<session::Session> held;
      for (int i = 0; i < 2; ++i) {
        auto request = co_await server.accept();
        if (!request) co_return;
        auto session = co_await std::move(*request).ok();
        if (session) held.push_back(std::move(*session));
      }
      EXPECT_EQ(sessions->size(), 2u);
      auto shutdown = sessions->shutdown(300ms, 7, "bye");
      auto outcome = co_await (std::move(shutdown) || after(kBound));
      EXPECT_EQ(outcome.index(), 0u) << "the shutdown did not end";
      EXPECT_EQ(sessions->size(), 0u);
    };
    auto connect = [&](bool obliging) -> asio::awaitable<std::string> {
      auto session = co_await client.connect(test::request_for(test::url_of(server.local_address(), "/")));
      if (!session) co_return session.error().text();
      auto asked = co_await session->draining();
      if (obliging && asked) session->close(5, as_bytes("leaving"));
      co_return (asked ? "asked, " : "not asked, ") + (co_await session->closed()).text();
    };
    auto [a, b] = co_await (serve_then_shut_down() && connect(true) && connect(false));
    co_return std::vector<std::string>{a, b};
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{"asked, connection error: closed",
                                           "asked, webtransport error: closed: code=7 reason=bye"}));
}

}  // namespace
}  // namespace wt::endpoint
