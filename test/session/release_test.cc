// Releasing every handle of a session while its connection is open.
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "fixture.h"

namespace wt::session::test {
namespace {

asio::awaitable<void> release_and_wait(Handshaken server, Session client) {
  auto ex = co_await asio::this_coro::executor;
  // The server keeps no handle of its session, nor of its control streams.
  Session::create(ex, server.conn, std::move(server.control), std::move(server.connect));
  auto closed = client.closed();
  co_await std::move(closed);
}

// The released session ends (its CONNECT stream is finished), but its control
// streams stay untouched until the connection ends: HTTP/3 peers such as
// browsers close the whole connection when a control stream is stopped or
// finished (H3_CLOSED_CRITICAL_STREAM).
TEST(SessionRelease, LeavesControlStreamsAlone) {
  using namespace asio::experimental::awaitable_operators;
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    auto ex = co_await asio::this_coro::executor;
    Session client = ends.client.session(ex);
    // Waits for a STOP_SENDING on our control stream from before the release on.
    auto stopped = ends.client.control.send.stopped();
    auto release = release_and_wait(std::move(ends.server), client);
    auto both = (std::move(stopped) && std::move(release));
    auto outcome = co_await std::move(both);
    // The connection's end fails the wait; a STOP_SENDING would yield its code.
    EXPECT_FALSE(outcome && outcome->has_value()) << "control stream stopped with code " << **outcome;
  }());
}

}  // namespace
}  // namespace wt::session::test
