// What the peer's limits allow now: opens that do not wait for stream credit, and writes that
// go only when the flow-control credit covers all of them (the stream's, then the connection's).
#include <gtest/gtest.h>

#include "pair.h"

namespace wt::quic::test {
namespace {

SharedBytes bytes_of(std::size_t n) { return SharedBytes::from(Bytes(n, 0x5a)); }

TEST(QuicCredit, OpensNowOnlyWhileTheStreamLimitHasRoom) {
  Loop loop;
  TransportConfig server_t;
  server_t.max_concurrent_bidi_streams = 1;
  server_t.max_concurrent_uni_streams = 1;
  Pair pair(loop, {}, server_t);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    auto bi = co_await e.client.open_bi_now();
    CO_ASSERT_TRUE(bi);
    CO_ASSERT_TRUE(bi->has_value());
    auto uni = co_await e.client.open_uni_now();
    CO_ASSERT_TRUE(uni);
    CO_ASSERT_TRUE(uni->has_value());
    auto second_bi = co_await e.client.open_bi_now();
    CO_ASSERT_TRUE(second_bi);
    EXPECT_FALSE(second_bi->has_value());
    auto second_uni = co_await e.client.open_uni_now();
    CO_ASSERT_TRUE(second_uni);
    EXPECT_FALSE(second_uni->has_value());

    // The first stream closed both ways: the server grants another, and a waiting open gets it.
    auto& [send, recv] = **bi;
    EXPECT_TRUE(co_await send.write_all(shared("1")));
    EXPECT_TRUE(send.finish());
    auto peer = co_await e.server.accept_bi();
    CO_ASSERT_TRUE(peer);
    EXPECT_TRUE(co_await read_all(peer->second));
    EXPECT_TRUE(peer->first.finish());
    EXPECT_TRUE(co_await read_all(recv));
    auto waited = co_await e.client.open_bi();
    CO_ASSERT_TRUE(waited);
    EXPECT_EQ(waited->first.id(), 4u);

    e.client.close(0, {});
    auto closed = co_await e.client.open_bi_now();
    EXPECT_FALSE(closed);
  }());
}

TEST(QuicCredit, WritesWithinCreditGoWholeOrNotAtAll) {
  Loop loop;
  TransportConfig server_t;
  server_t.stream_receive_window = 64 * 1024;
  server_t.max_stream_receive_window = 64 * 1024;
  server_t.receive_window = 100 * 1024;
  Pair pair(loop, {}, server_t);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    auto a = co_await e.client.open_bi();
    CO_ASSERT_TRUE(a);
    QuicSendStream send = a->first;

    // The stream's window: 64 KiB in all, whatever was queued before counts.
    struct Step {
      std::size_t size;
      bool fits;
    };
    for (Step step : {Step{64 * 1024 + 1, false}, Step{60 * 1024, true}, Step{4 * 1024 + 1, false},
                      Step{4 * 1024, true}, Step{1, false}}) {
      // No SCOPED_TRACE: the coroutine may resume on another thread of the loop.
      auto written = co_await send.write_within_credit(bytes_of(step.size));
      CO_ASSERT_TRUE(written);
      EXPECT_EQ(*written, step.fits) << step.size << " bytes";
    }
    EXPECT_EQ(send.stats().bytes_written, 64u * 1024);

    // The connection's window (100 KiB): 64 KiB are taken by the first stream.
    auto b = co_await e.client.open_bi();
    CO_ASSERT_TRUE(b);
    auto over = co_await b->first.write_within_credit(bytes_of(36 * 1024 + 1));
    CO_ASSERT_TRUE(over);
    EXPECT_FALSE(*over);
    auto within = co_await b->first.write_within_credit(bytes_of(36 * 1024));
    CO_ASSERT_TRUE(within);
    EXPECT_TRUE(*within);

    // Once the peer read the first stream, its window moved on: a byte sent by an ordinary write
    // after the full window arrives only once the client learnt of the new window.
    auto peer = co_await e.server.accept_bi();
    CO_ASSERT_TRUE(peer);
    std::size_t read = 0;
    while (read < 64 * 1024 + 1) {
      if (read == 64 * 1024) {
        EXPECT_TRUE(co_await send.write_all(shared("x")));
      }
      auto chunk = co_await peer->second.read_chunk(1 << 20);
      CO_ASSERT_TRUE(chunk);
      CO_ASSERT_TRUE(chunk->has_value());
      read += (*chunk)->bytes.size();
    }
    auto again = co_await send.write_within_credit(bytes_of(1000));
    CO_ASSERT_TRUE(again);
    EXPECT_TRUE(*again);

    // A stream that takes no bytes says why, as write_all does.
    EXPECT_TRUE(send.finish());
    auto finished = co_await send.write_within_credit(bytes_of(1));
    CO_ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().kind, WriteError::Kind::ClosedStream);
  }());
}

}  // namespace
}  // namespace wt::quic::test
