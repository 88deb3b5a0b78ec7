// Transfers through the lossy relay: loss, duplication and reordering are
// recovered and the bytes arrive intact and in order.
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "lossy_relay.h"
#include "pair.h"

namespace wt::quic::test {
namespace {

using namespace asio::experimental::awaitable_operators;

// The value depends on the offset alone, so sender and checker compute the same bytes without
// sharing a buffer. It keeps bits 13 to 20 of the 64-bit product: offset 0 gives 0 and offset 1
// gives 187.
std::uint8_t byte_at(std::uint64_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 13); }

asio::awaitable<bool> send_pattern(QuicSendStream s, std::size_t total, std::size_t piece) {
  for (std::size_t off = 0; off < total; off += piece) {
    auto part = std::make_shared<Bytes>(std::min(piece, total - off));
    for (std::size_t i = 0; i < part->size(); ++i) (*part)[i] = byte_at(off + i);
    // The vector's owner is passed along with the view into it, because `part` goes out of scope
    // at the end of each round.
    SharedBytes bytes{part, ByteView(*part)};
    if (!co_await s.write_all(bytes)) co_return false;
  }
  co_return static_cast<bool>(s.finish());
}

// Reads the stream to its end, checking every byte and its offset.
asio::awaitable<std::uint64_t> check_pattern(QuicConnection c) {
  auto r = co_await c.accept_uni();
  if (!r) co_return 0;
  std::uint64_t next = 0;
  for (;;) {
    auto chunk = co_await r->read_chunk(1 << 16);
    // A read error and a clean end both leave the loop, so a stream cut short shows up as a count
    // below the expected total.
    if (!chunk || !*chunk) break;
    // A gap, a repeat or a chunk out of order returns 0, which matches no case's size.
    if ((*chunk)->offset != next) co_return 0;
    for (std::uint8_t b : (*chunk)->bytes)
      if (b != byte_at(next++)) co_return 0;
  }
  co_return next;
}

struct LossCase {
  const char* name;
  Impairment how;
  std::size_t bytes;
};

class QuicLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(QuicLoss, TransferArrivesIntact) {
  const LossCase& c = GetParam();
  Loop loop;
  Pair pair(loop);
  auto relay = LossyRelay::start(loop.executor(), pair.server_address(), c.how);
  loop.run([&]() -> asio::awaitable<void> {
    // Connecting to the relay instead of the server exposes the handshake to the impairments too.
    auto connecting = pair.client_ep.connect(pair.client_cfg, relay->address(), "localhost");
    CO_ASSERT_TRUE(connecting);
    auto [client, server] = co_await (connecting->handshake() && Pair::accept_one(pair.server_ep));
    CO_ASSERT_TRUE(client);
    CO_ASSERT_TRUE(server);
    auto s = co_await client->open_uni();
    CO_ASSERT_TRUE(s);
    // Both directions run together, since the sender may have to wait for the reader to make room.
    auto [sent, received] = co_await (send_pattern(*s, c.bytes, 1 << 20) && check_pattern(*server));
    EXPECT_TRUE(sent);
    EXPECT_EQ(received, c.bytes);
  }());
  // Guards against a pass in which nothing was lost.
  if (c.how.drop > 0) {
    EXPECT_GT(relay->dropped(), 0u);
  }
  relay->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Impairments, QuicLoss,
    ::testing::Values(LossCase{"FivePercentLoss", {0.05, 0, 0, 7}, 64u << 20},
                      LossCase{"LossDuplicationAndReordering", {0.03, 0.03, 0.05, 11}, 8u << 20}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wt::quic::test
