// Destroying the context of endpoints and connections that are still open, with
// tasks suspended on their operations, releases all of it: nothing is resumed and
// nothing leaks (LeakSanitizer checks the frames and buffers in the ASan build).
#include <gtest/gtest.h>

#include <optional>

#include <asio/detached.hpp>

#include "pair.h"
#include "quic/detail/context_registry.h"

namespace wt::quic::test {
namespace {

// Runs `wait` as a detached task that stays suspended; counts down just before
// it suspends.
template <class Wait>
void park(const asio::any_io_executor& ex, Latch& parked, const char* what, Wait wait) {
  asio::co_spawn(
      ex,
      [&parked, what, wait = std::move(wait)]() mutable -> asio::awaitable<void> {
        parked.count_down();
        auto op = wait();  // named: g++ 12 may destroy co_await temporaries twice
        co_await std::move(op);
        ADD_FAILURE() << "a task suspended at shutdown was resumed: " << what;
      },
      asio::detached);
}

TEST(ContextShutdown, ReleasesOpenConnectionsStreamsAndWaitingTasks) {
  std::shared_ptr<const std::atomic<std::size_t>> live;
  {
    // One thread: strands are served in posting order, which tells when every
    // wait below is parked.
    Loop loop(1);
    live = detail::ContextRegistry::of(loop.executor()).live_count();
    loop.run([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      std::optional<Pair> pair(std::in_place, loop);
      Ends ends = co_await pair->connect();
      auto opened = co_await ends.client.open_bi();
      CO_ASSERT_TRUE(opened);
      QuicSendStream send = opened->first;
      QuicRecvStream recv = opened->second;
      CO_ASSERT_TRUE(co_await send.write_all(shared("hello")));
      auto accepted = co_await ends.server.accept_bi();
      CO_ASSERT_TRUE(accepted);
      QuicSendStream server_send = accepted->first;
      QuicRecvStream server_recv = accepted->second;
      std::uint8_t hello[5];
      CO_ASSERT_TRUE(co_await server_recv.read_exact(hello));
      // A stream the server accepts and never reads, for a write that waits.
      auto bulk = co_await ends.client.open_uni();
      CO_ASSERT_TRUE(bulk);
      CO_ASSERT_TRUE(co_await bulk->write_all(shared("x")));
      auto bulk_recv = co_await ends.server.accept_uni();
      CO_ASSERT_TRUE(bulk_recv);

      Latch parked(ex, 9);
      auto big = std::make_shared<Bytes>(12 << 20, 0x5a);  // beyond the send window
      park(ex, parked, "server read", [server_recv]() mutable { return server_recv.read_chunk(1024); });
      park(ex, parked, "client read", [recv, send]() mutable { return recv.read_chunk(1024); });
      park(ex, parked, "blocked write", [bulk = *bulk, big]() mutable { return bulk.write_all(SharedBytes{big, ByteView(*big)}); });
      park(ex, parked, "stopped", [server_send]() mutable { return server_send.stopped(); });
      park(ex, parked, "client accept_bi", [c = ends.client]() mutable { return c.accept_bi(); });
      park(ex, parked, "server accept_uni", [c = ends.server]() mutable { return c.accept_uni(); });
      park(ex, parked, "read_datagram", [c = ends.client]() mutable { return c.read_datagram(); });
      park(ex, parked, "closed", [c = ends.server, unread = *bulk_recv]() mutable { return c.closed(); });
      park(ex, parked, "endpoint accept", [ep = pair->server_ep]() mutable { return ep.accept(); });
      co_await parked.wait();
      // Served after every wait above on the same strands. Of a kind no task
      // above accepts: the peer may see them before the loop stops.
      CO_ASSERT_TRUE(co_await ends.client.open_bi());
      CO_ASSERT_TRUE(co_await ends.server.open_uni());
      pair.reset();
    }());
    EXPECT_EQ(live->load(), 4u);  // two endpoints, two connections
    loop.shutdown();
  }
  EXPECT_EQ(live->load(), 0u);
}

}  // namespace
}  // namespace wt::quic::test
