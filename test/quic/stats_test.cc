// Connection and stream statistics over loopback: the counts follow the bytes, and datagrams
// that never reach the reader are counted where they were dropped.
#include <gtest/gtest.h>

#include <algorithm>

#include <asio/co_spawn.hpp>

#include "pair.h"

namespace wt::quic::test {
namespace {

TEST(QuicStats, StreamAndConnectionCountsFollowTheBytes) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    const ConnectionStats client_before = e.client.stats();
    const ConnectionStats server_before = e.server.stats();
    auto opened = co_await e.client.open_bi();
    CO_ASSERT_TRUE(opened);
    QuicSendStream send = opened->first;
    EXPECT_EQ(send.stats().bytes_written, 0u);
    constexpr std::size_t kBytes = 300000;
    CO_ASSERT_TRUE(co_await send.write_all(SharedBytes::from(Bytes(kBytes, 7))));
    EXPECT_EQ(send.stats().bytes_written, kBytes);
    CO_ASSERT_TRUE(send.finish());

    auto accepted = co_await e.server.accept_bi();
    CO_ASSERT_TRUE(accepted);
    QuicRecvStream recv = accepted->second;
    auto got = co_await read_all(recv);
    CO_ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), kBytes);
    const RecvStreamStats received = recv.stats();
    EXPECT_EQ(received.bytes_received, kBytes);
    EXPECT_EQ(received.bytes_read, kBytes);
    // stopped() completes once the finished stream is acknowledged to its end.
    auto stopped = co_await send.stopped();
    CO_ASSERT_TRUE(stopped);
    const SendStreamStats sent = send.stats();
    EXPECT_EQ(sent.bytes_written, kBytes);
    EXPECT_EQ(sent.bytes_sent, kBytes);
    EXPECT_EQ(sent.bytes_acknowledged, kBytes);

    const ConnectionStats client = e.client.stats();
    EXPECT_GE(client.bytes_sent, client_before.bytes_sent + kBytes);
    EXPECT_GT(client.packets_sent, client_before.packets_sent + kBytes / 1500);
    EXPECT_GT(client.smoothed_rtt.count(), 0);
    EXPECT_GT(client.min_rtt.count(), 0);
    EXPECT_LE(client.min_rtt, client.smoothed_rtt + client.rtt_variation * 4);
    EXPECT_GT(client.congestion_window, 0u);
    const ConnectionStats server = e.server.stats();
    EXPECT_GE(server.bytes_received, server_before.bytes_received + kBytes);
    EXPECT_GT(server.packets_received, server_before.packets_received + kBytes / 1500);
    // The packets counted lost never outnumber those sent.
    EXPECT_LE(client.packets_lost, client.packets_sent);
  }());
}

// Four of twenty datagrams fit the receiver's buffer while nobody reads: the oldest sixteen are
// dropped there, and counted (a packet the kernel dropped counts as lost at the sender instead).
TEST(QuicStats, DatagramsDroppedByAFullReceiveBufferAreCounted) {
  Loop loop;
  TransportConfig small_buffer;
  small_buffer.datagram_receive_buffer = 4000;
  Pair pair(loop, {}, small_buffer);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    constexpr std::uint64_t kSent = 20;
    // Each datagram held counts 64 bytes beyond its payload: three of 1000 bytes fit in 4000.
    constexpr std::uint64_t kKept = 3;
    for (std::uint64_t i = 0; i < kSent; ++i) CO_ASSERT_TRUE(e.client.send_datagram(Bytes(1000, i)));
    // Stream data leaves after every datagram queued before it: once it is read, every datagram
    // has arrived or was lost.
    auto uni = co_await e.client.open_uni();
    CO_ASSERT_TRUE(uni);
    CO_ASSERT_TRUE(co_await uni->write_all(shared("after")));
    CO_ASSERT_TRUE(uni->finish());
    auto accepted = co_await e.server.accept_uni();
    CO_ASSERT_TRUE(accepted);
    auto marker = co_await read_all(*accepted);
    CO_ASSERT_TRUE(marker);

    const std::uint64_t dropped = e.server.stats().datagrams.dropped_incoming;
    const std::uint64_t lost = e.client.stats().datagrams.lost_outgoing;
    EXPECT_EQ(e.client.stats().datagrams.dropped_outgoing, 0u);
    EXPECT_LE(dropped, kSent - kKept);
    EXPECT_GE(dropped + lost, kSent - kKept);
    // What was neither dropped nor lost is there to be read (a spurious loss leaves one more).
    for (std::uint64_t i = 0; i < kSent - dropped - lost; ++i) CO_ASSERT_TRUE(co_await e.server.read_datagram());
  }());
}

// The send buffer keeps the newest datagrams: a burst queued on the connection's own strand (so
// that none leaves in between) keeps the last two of 1000 bytes in a 2000-byte buffer and drops the
// others, each counted once.
TEST(QuicStats, DatagramsPushedOutOfAFullSendBufferAreCounted) {
  Loop loop;
  TransportConfig small_buffer;
  small_buffer.datagram_send_buffer = 2000;
  Pair pair(loop, small_buffer, {});
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    constexpr std::uint64_t kSent = 200;
    auto burst = [](QuicConnection client) -> asio::awaitable<void> {
      for (std::uint64_t i = 0; i < kSent; ++i) EXPECT_TRUE(client.send_datagram(Bytes(1000, i)));
      co_return;
    };
    // Built outside the co_await: g++ 12 may destroy temporaries of a co_await expression twice.
    auto queued = asio::co_spawn(e.client.executor(), burst(e.client), asio::use_awaitable);
    co_await std::move(queued);
    auto uni = co_await e.client.open_uni();
    CO_ASSERT_TRUE(uni);
    CO_ASSERT_TRUE(co_await uni->write_all(shared("after")));
    CO_ASSERT_TRUE(uni->finish());
    auto accepted = co_await e.server.accept_uni();
    CO_ASSERT_TRUE(accepted);
    CO_ASSERT_TRUE(co_await read_all(*accepted));

    const DatagramStats out = e.client.stats().datagrams;
    EXPECT_EQ(out.dropped_outgoing, kSent - 2);
    EXPECT_EQ(e.server.stats().datagrams.dropped_incoming, 0u);
    for (std::uint64_t i = 0; i < 2 - std::min<std::uint64_t>(out.lost_outgoing, 2); ++i)
      CO_ASSERT_TRUE(co_await e.server.read_datagram());
  }());
}

}  // namespace
}  // namespace wt::quic::test
