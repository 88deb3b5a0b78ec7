// What a peer can make a receiver hold: streams not accepted keep their places in the stream
// limit and their first windows, streams accepted and not read share the connection window, and
// everything flows again once the receiver takes and reads the streams. Measured by the receiving
// connection's count of the memory it holds for received data.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "pair.h"

namespace wt::quic::test {
namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

Bytes pattern(std::size_t n, std::size_t seed = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(((i + seed) * 131) ^ (i >> 9));
  return b;
}

SharedBytes share(Bytes bytes) { return SharedBytes::from(std::move(bytes)); }

// The sender's writes complete only once the peer has acknowledged every byte, so a completed
// write proves the receiver holds the bytes, and one that does not complete is held back by the
// receiver's credit.
TransportConfig acknowledged_writes() {
  TransportConfig t;
  t.send_window = 0;
  return t;
}

// A receiver that accepts nothing. The peer fills a first window on every stream the limits
// allow, finishes them, and pushes more on bidirectional ones: no stream beyond the limit is
// granted, no window grows, and the receiver holds no more than the limits times the first
// window. Accepted and read, the streams make room again; when the connection ends, the streams
// still waiting are freed with it.
TEST(ReceiveBound, StreamsNotAcceptedWaitWithinTheStreamLimits) {
  Loop loop;
  const TransportConfig server_t;
  Pair pair(loop, acknowledged_writes(), server_t);
  const std::size_t window = server_t.stream_receive_window;
  const std::size_t uni_limit = server_t.max_concurrent_uni_streams;
  const std::size_t bidi_limit = server_t.max_concurrent_bidi_streams;
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    std::vector<QuicSendStream> uni;
    for (std::size_t i = 0; i < uni_limit; ++i) {
      auto s = co_await e.client.open_uni();
      CO_ASSERT_TRUE(s);
      CO_ASSERT_TRUE(co_await s->write_all(share(pattern(window, i))));
      CO_ASSERT_TRUE(s->finish());
      uni.push_back(*s);
    }
    for (auto& s : uni) {  // every FIN acknowledged: each stream is closed at the receiver
      auto stopped = co_await s.stopped();
      CO_ASSERT_TRUE(stopped);
      EXPECT_FALSE(*stopped);
    }
    std::vector<QuicSendStream> bidi;
    for (std::size_t i = 0; i < bidi_limit; ++i) {
      auto s = co_await e.client.open_bi();
      CO_ASSERT_TRUE(s);
      CO_ASSERT_TRUE(co_await s->first.write_all(share(pattern(window, i))));
      bidi.push_back(s->first);
    }
    // Closed at the receiver, but none accepted: no credit for another stream.
    auto more_uni = co_await (e.client.open_uni() || after(100ms));
    EXPECT_EQ(more_uni.index(), 1u);
    auto more_bidi = co_await (e.client.open_bi() || after(100ms));
    EXPECT_EQ(more_bidi.index(), 1u);
    // Nothing read: a stream's window stays its first one.
    auto beyond = co_await (bidi[0].write_all(share(pattern(window, 7))) || after(100ms));
    EXPECT_EQ(beyond.index(), 1u);
    EXPECT_TRUE(bidi[0].finish());
    // Every byte received is held, in buffers of their size, and nothing more.
    EXPECT_EQ(e.server.received_bytes_held(), (uni_limit + bidi_limit) * window);

    // Accepted and read, in order of arrival: credit for streams comes back, and the first
    // bidirectional stream delivers what its first window held back.
    for (std::size_t i = 0; i < uni_limit; ++i) {
      auto r = co_await e.server.accept_uni();
      CO_ASSERT_TRUE(r);
      EXPECT_EQ(r->id(), uni[i].id());
      auto got = co_await read_all(*r);
      CO_ASSERT_TRUE(got);
      EXPECT_TRUE(*got == pattern(window, i));
    }
    auto first_bidi = co_await e.server.accept_bi();
    CO_ASSERT_TRUE(first_bidi);
    auto got = co_await read_all(first_bidi->second);
    CO_ASSERT_TRUE(got);
    Bytes expected = pattern(window, 0);
    Bytes second = pattern(window, 7);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_TRUE(*got == expected);
    auto next = co_await e.client.open_uni();
    CO_ASSERT_TRUE(next);
    CO_ASSERT_TRUE(co_await next->write_all(share(pattern(window))));
    EXPECT_GT(e.server.received_bytes_held(), 0u);

    // The end of the connection frees what waits unaccepted, handles of it or not.
    e.client.close(0, {});
    co_await e.server.closed();
    EXPECT_EQ(e.server.received_bytes_held(), 0u);
  }());
}

// A receiver that accepts every stream and reads none: the peer may open stream after stream
// (each one accepted and closed makes room for another), but all of them together hold no more
// than the connection window. Bytes dropped unread give their room back like bytes read.
TEST(ReceiveBound, StreamsAcceptedAndNotReadShareTheConnectionWindow) {
  Loop loop;
  TransportConfig server_t;
  server_t.receive_window = 1 << 20;
  const std::size_t window = server_t.stream_receive_window;
  const std::size_t fill = server_t.receive_window / window;  // streams that fill the window
  Pair pair(loop, acknowledged_writes(), server_t);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    std::vector<QuicRecvStream> taken;
    for (std::size_t i = 0; i < fill; ++i) {
      auto s = co_await e.client.open_uni();
      CO_ASSERT_TRUE(s);
      CO_ASSERT_TRUE(co_await s->write_all(share(pattern(window, i))));
      CO_ASSERT_TRUE(s->finish());
      auto r = co_await e.server.accept_uni();
      CO_ASSERT_TRUE(r);
      taken.push_back(*r);
    }
    auto s = co_await e.client.open_uni();
    CO_ASSERT_TRUE(s);
    auto blocked = co_await (s->write_all(share(pattern(window, fill))) || after(100ms));
    EXPECT_EQ(blocked.index(), 1u);
    CO_ASSERT_TRUE(s->finish());
    EXPECT_LE(e.server.received_bytes_held(), server_t.receive_window);
    EXPECT_GE(e.server.received_bytes_held(), fill * window);

    // Released unread (finished, so not stopped: simply dropped), more than half the window: the
    // peer gets the room back, and the blocked stream arrives whole.
    const std::size_t dropped = fill / 2 + 1;
    taken.erase(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(dropped));
    auto last = co_await e.server.accept_uni();
    CO_ASSERT_TRUE(last);
    auto got = co_await read_all(*last);
    CO_ASSERT_TRUE(got);
    EXPECT_TRUE(*got == pattern(window, fill));
    for (std::size_t i = 0; i < taken.size(); ++i) {
      auto kept = co_await read_all(taken[i]);
      CO_ASSERT_TRUE(kept);
      EXPECT_TRUE(*kept == pattern(window, dropped + i));
    }
  }());
}

// The common shape of a busy peer: many streams sent at once, taken one at a time by a reader
// that reads each to its end before accepting the next. The streams waiting in the queue hold
// their first windows only, so the stream being read always finds room in the connection window.
TEST(ReceiveBound, ReaderTakingOneStreamAtATimeIsNotStalledByTheQueue) {
  Loop loop;
  Pair pair(loop);
  constexpr std::size_t kStreams = 100;
  constexpr std::size_t kSize = 256 * 1024;
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    std::vector<QuicSendStream> sends;
    for (std::size_t i = 0; i < kStreams; ++i) {
      auto s = co_await e.client.open_uni();
      CO_ASSERT_TRUE(s);
      sends.push_back(*s);
      auto write = [](QuicSendStream s, SharedBytes bytes) -> asio::awaitable<void> {
        if (co_await s.write_all(std::move(bytes))) (void)s.finish();
      };
      asio::co_spawn(co_await asio::this_coro::executor, write(*s, share(pattern(kSize, i))), asio::detached);
    }
    for (std::size_t i = 0; i < kStreams; ++i) {
      auto r = co_await e.server.accept_uni();
      CO_ASSERT_TRUE(r);
      EXPECT_EQ(r->id(), sends[i].id());
      auto got = co_await read_all(*r);
      CO_ASSERT_TRUE(got);
      EXPECT_TRUE(*got == pattern(kSize, i));
    }
  }());
}

}  // namespace
}  // namespace wt::quic::test
