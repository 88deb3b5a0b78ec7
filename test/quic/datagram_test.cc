// Datagrams (RFC 9221) over loopback.
#include <gtest/gtest.h>

#include "pair.h"

namespace wt::quic::test {
namespace {

TEST(QuicDatagram, SentAndReceivedBothWays) {
  Loop loop;
  TransportConfig fixed_mtu;  // no path MTU discovery: the sizes stay put
  fixed_mtu.max_mtu = 1200;
  Pair pair(loop, fixed_mtu, fixed_mtu);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    auto max = e.client.max_datagram_size();
    CO_ASSERT_TRUE(max);
    EXPECT_GE(*max, 1100u);
    EXPECT_TRUE(e.client.send_datagram(Bytes{1, 2, 3}));
    auto got = co_await e.server.read_datagram();
    CO_ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Bytes{1, 2, 3}));
    // The largest announced size goes through; one byte more is refused.
    Bytes big(*e.server.max_datagram_size(), 0x5a);
    EXPECT_TRUE(e.server.send_datagram(big));
    auto back = co_await e.client.read_datagram();
    CO_ASSERT_TRUE(back);
    EXPECT_EQ(*back, big);
    big.push_back(0);
    auto too_large = e.server.send_datagram(big);
    CO_ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().kind, SendDatagramError::Kind::TooLarge);
  }());
}

TEST(QuicDatagram, PeerWithoutDatagramsIsReported) {
  Loop loop;
  TransportConfig no_datagrams;
  no_datagrams.datagram_receive_buffer = 0;
  Pair pair(loop, {}, no_datagrams);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    EXPECT_FALSE(e.client.max_datagram_size());
    auto r = e.client.send_datagram(Bytes{1});
    CO_ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SendDatagramError::Kind::UnsupportedByPeer);
    EXPECT_EQ(r.error().text(), "datagrams not supported by peer");
  }());
}

// Datagrams nobody reads are kept up to the receive buffer, each counted with what it costs beyond
// its payload: a flood of tiny ones cannot pile up without bound.
TEST(QuicDatagram, UnreadTinyDatagramsStayWithinTheReceiveBuffer) {
  Loop loop;
  TransportConfig small;
  small.datagram_receive_buffer = 64 * 1024;
  Pair pair(loop, {}, small);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    constexpr std::size_t kSent = 20000;  // 20000 payload bytes: all of them would fit
    for (std::size_t i = 0; i < kSent; ++i) EXPECT_TRUE(e.client.send_datagram(Bytes{1}));
    // Stream bytes written after the datagrams leave after them: once they are read, the
    // datagrams have arrived.
    auto s = co_await e.client.open_uni();
    CO_ASSERT_TRUE(s);
    CO_ASSERT_TRUE(co_await s->write_all(shared("after")));
    CO_ASSERT_TRUE(s->finish());
    auto r = co_await e.server.accept_uni();
    CO_ASSERT_TRUE(r);
    CO_ASSERT_TRUE(co_await read_all(*r));
    EXPECT_LE(e.server.received_bytes_held(), small.datagram_receive_buffer);
    std::size_t kept = 0;
    while (e.server.received_bytes_held() > 0) {
      auto d = co_await e.server.read_datagram();
      CO_ASSERT_TRUE(d);
      EXPECT_EQ(*d, Bytes{1});
      ++kept;
    }
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, small.datagram_receive_buffer / 32);
  }());
}

TEST(QuicDatagram, AfterCloseSendAndReadFail) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    e.client.close(3, as_bytes("done"));
    ConnectionError seen = co_await e.server.closed();
    auto r = co_await e.server.read_datagram();
    CO_ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), seen);
    auto s = e.server.send_datagram(Bytes{1});
    CO_ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, SendDatagramError::Kind::ConnectionLost);
    EXPECT_EQ(s.error().lost, std::optional<ConnectionError>(seen));
  }());
}

}  // namespace
}  // namespace wt::quic::test
