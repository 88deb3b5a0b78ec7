// Endpoints made without an executor run on the shared runtime, or on the
// context the calling thread has entered.
#include <gtest/gtest.h>

#include <algorithm>

#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "pair.h"
#include "quic/detail/context_registry.h"
#include "runtime/runtime.h"

namespace wt::quic::test {
namespace {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> connect_and_echo(QuicEndpoint server, QuicEndpoint client) {
  auto connecting = client.connect(client_config(), server.local_address(), "localhost");
  CO_ASSERT_TRUE(connecting);
  auto both = connecting->handshake() && Pair::accept_one(server);
  auto [c, s] = co_await std::move(both);
  CO_ASSERT_TRUE(c);
  CO_ASSERT_TRUE(s);
  auto uni = co_await c->open_uni();
  CO_ASSERT_TRUE(uni);
  CO_ASSERT_TRUE(co_await uni->write_all(shared("ping")));
  CO_ASSERT_TRUE(uni->finish());
  auto in = co_await s->accept_uni();
  CO_ASSERT_TRUE(in);
  auto got = co_await read_all(*in);
  CO_ASSERT_TRUE(got);
  EXPECT_EQ(text(*got), "ping");
}

TEST(DefaultExecutor, EndpointsRunOnTheSharedRuntime) {
  auto server = QuicEndpoint::server(server_config(), loopback());
  auto client = QuicEndpoint::client();
  ASSERT_TRUE(server);
  ASSERT_TRUE(client);
  auto ex = runtime::current().executor();
  asio::co_spawn(ex, connect_and_echo(*server, *client), asio::use_future).get();
}

// Connections live at the same time spread over the workers: the endpoint's own worker (that of the
// socket's reader) takes the first two (the second is what a connection made while the one before
// it still closes sees), the third goes to the next worker. Once they have ended, the next one is
// back on the endpoint's own worker, so connections made one after another need no hand-off for
// their packets.
TEST(DefaultExecutor, ConnectionsSpreadOverTheRuntimesWorkersWhileTheyLive) {
  auto rt = runtime::current();
  const runtime::Executor server_ex = rt.executor();
  const runtime::Executor client_ex = rt.executor();
  auto server = QuicEndpoint::server(server_ex, server_config(), loopback());
  auto client = QuicEndpoint::client(client_ex);
  ASSERT_TRUE(server);
  ASSERT_TRUE(client);
  auto context_of = [](const asio::any_io_executor& ex) { return &asio::query(ex, asio::execution::context); };
  using Ends = std::optional<std::pair<QuicConnection, QuicConnection>>;
  auto connect_one = [&] {
    auto connect = [&]() -> asio::awaitable<Ends> {
      auto connecting = client->connect(client_config(), server->local_address(), "localhost");
      auto both = connecting->handshake() && Pair::accept_one(*server);
      auto [c, s] = co_await std::move(both);
      if (!c || !s) co_return std::nullopt;
      co_return std::pair{std::move(*c), std::move(*s)};
    };
    return asio::co_spawn(asio::make_strand(client_ex), connect, asio::use_future).get();
  };
  ASSERT_GE(rt.threads(), 2u);
  const std::size_t offsets[] = {0, 0, 1};  // by offset from the endpoint's own worker
  std::vector<std::pair<QuicConnection, QuicConnection>> live;
  for (std::size_t i = 0; i < std::size(offsets); ++i) {
    Ends ends = connect_one();
    ASSERT_TRUE(ends);
    EXPECT_EQ(context_of(ends->first.executor()), context_of(runtime::spread(client_ex, offsets[i])))
        << "client connection " << i;
    EXPECT_EQ(context_of(ends->second.executor()), context_of(runtime::spread(server_ex, offsets[i])))
        << "server connection " << i;
    live.push_back(std::move(*ends));
  }
  EXPECT_NE(context_of(runtime::spread(server_ex, 0)), context_of(runtime::spread(server_ex, 1)));
  for (auto& [c, s] : live) {
    c.close(0, {});
    auto both_ended = [c = c, s = s]() mutable -> asio::awaitable<void> {
      co_await c.closed();
      co_await s.closed();
    };
    asio::co_spawn(asio::make_strand(client_ex), both_ended, asio::use_future).get();
  }
  Ends next = connect_one();
  ASSERT_TRUE(next);
  EXPECT_EQ(context_of(next->first.executor()), context_of(client_ex));
  EXPECT_EQ(context_of(next->second.executor()), context_of(server_ex));
}

TEST(DefaultExecutor, EndpointsRunOnTheEnteredContext) {
  std::shared_ptr<const std::atomic<std::size_t>> live;
  {
    Loop loop(2);
    live = detail::ContextRegistry::of(loop.executor()).live_count();
    std::optional<QuicEndpoint> server, client;
    {
      runtime::EnterGuard inside(loop.executor());
      server = *QuicEndpoint::server(server_config(), loopback());
      client = *QuicEndpoint::client();
    }
    loop.run(connect_and_echo(*server, *client));
    // Kept only by a task of the loop: the loop's destruction releases them,
    // which it could not if they ran on another context.
    asio::co_spawn(loop.executor(), [s = *server, c = *client]() mutable -> asio::awaitable<void> {
      co_await s.accept();
    }, asio::detached);
    server.reset();
    client.reset();
    EXPECT_GE(live->load(), 2u);
    loop.shutdown();
  }
  EXPECT_EQ(live->load(), 0u);
}

}  // namespace
}  // namespace wt::quic::test
