// SendBuffer without sockets: bytes queued as chunks go out through gather/advance in packets of
// a given size and are acknowledged in steps, down to one byte at a time; the views always show
// the next unsent bytes inside the caller's own chunks (never copied), the FIN goes with the last
// byte, and a chunk is let go exactly when the acknowledged offset passes its end.
#include "quic/detail/send_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace wt::quic::detail {
namespace {

std::uint8_t byte_at(std::uint64_t offset) { return static_cast<std::uint8_t>((offset * 131) ^ (offset >> 9)); }

// The chunks of a stream, each with its own owner, so that the test sees when one is let go.
struct Queued {
  std::vector<std::weak_ptr<const void>> owners;
  std::vector<std::uint64_t> ends;  // stream offset after each chunk
  std::vector<const std::uint8_t*> data;
};

Queued queue_chunks(SendBuffer& b, const std::vector<std::size_t>& sizes) {
  Queued q;
  std::uint64_t offset = b.written();
  for (std::size_t size : sizes) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = byte_at(offset + i);
    SharedBytes shared = SharedBytes::from(std::move(bytes));
    q.owners.push_back(shared.owner);
    q.data.push_back(shared.view.data());
    offset += size;
    q.ends.push_back(offset);
    b.queue(std::move(shared));
  }
  return q;
}

// Where stream offset `offset` lies in the caller's chunks.
const std::uint8_t* place_of(const Queued& q, std::uint64_t offset) {
  std::size_t i = std::upper_bound(q.ends.begin(), q.ends.end(), offset) - q.ends.begin();
  const std::uint64_t start = i == 0 ? 0 : q.ends[i - 1];
  return q.data[i] + (offset - start);
}

struct SendCase {
  const char* name;
  std::vector<std::size_t> chunks;  // sizes queued, in stream order
  bool fin;
  std::size_t packet;     // bytes the transport takes of what is offered, at most
  std::size_t max_spans;  // views one gather may fill
  std::size_t ack_step;   // bytes acknowledged after each packet, from the lowest unacknowledged
};

std::vector<std::size_t> ones(std::size_t n) { return std::vector<std::size_t>(n, 1); }

const SendCase kSendCases[] = {
    {"one chunk in one packet", {1000}, true, 1200, 16, 1200},
    {"chunks larger than packets", {3000, 5000, 1}, true, 1200, 16, 1200},
    {"acknowledgments lag behind", {3000, 5000, 700}, false, 1200, 16, 500},
    {"more chunks than views", {10, 20, 30, 40, 50, 60}, true, 100000, 4, 100000},
    {"one-byte chunks, one byte per packet and acknowledgment", ones(100), true, 1, 16, 1},
    {"one-byte chunks gathered by the view limit", ones(100), true, 1200, 16, 7},
    {"large chunks, one byte at a time", {10, 20, 30}, true, 1, 4, 1},
    {"a FIN alone", {}, true, 1200, 16, 1200},
};

TEST(SendBuffer, BytesGoOutInOrderUncopiedAndChunksGoOnceAcknowledged) {
  for (const SendCase& c : kSendCases) {
    SCOPED_TRACE(c.name);
    SendBuffer b;
    Queued q = queue_chunks(b, c.chunks);
    if (c.fin) b.queue_fin();
    std::uint64_t total = 0;
    for (std::size_t size : c.chunks) total += size;
    ASSERT_EQ(b.written(), total);
    std::vector<ByteView> spans(c.max_spans);
    std::size_t packets = 0;
    while (b.has_unsent()) {
      ASSERT_LT(++packets, 100000u) << "no progress";
      const std::uint64_t sent = b.sent();
      const SendBuffer::Gathered g = b.gather(spans);
      // The views are the next unsent bytes, in the chunks themselves, one view per chunk.
      std::uint64_t at = sent;
      for (std::size_t i = 0; i < g.spans; ++i) {
        ASSERT_FALSE(spans[i].empty());
        ASSERT_EQ(spans[i].data(), place_of(q, at));
        for (std::size_t k = 0; k < spans[i].size(); ++k) ASSERT_EQ(spans[i][k], byte_at(at + k));
        at += spans[i].size();
      }
      ASSERT_EQ(at - sent, g.bytes);
      const std::size_t chunks_left = q.ends.end() - std::upper_bound(q.ends.begin(), q.ends.end(), sent);
      ASSERT_EQ(g.spans, std::min(chunks_left, c.max_spans));
      ASSERT_EQ(g.fin, c.fin && at == total);

      const std::size_t n = std::min<std::size_t>(c.packet, g.bytes);
      b.advance(n, g.fin);
      ASSERT_EQ(b.sent(), sent + n);
      ASSERT_EQ(b.fin_sent(), c.fin && b.sent() == total);

      b.acknowledge(b.acked(), std::min<std::uint64_t>(c.ack_step, b.sent() - b.acked()));
      ASSERT_LE(b.acked(), b.sent());
      for (std::size_t i = 0; i < q.ends.size(); ++i) ASSERT_EQ(q.owners[i].expired(), q.ends[i] <= b.acked()) << i;
    }
    EXPECT_EQ(b.sent(), total);
    EXPECT_EQ(b.fin_sent(), c.fin);
    while (!b.fully_acked()) b.acknowledge(b.acked(), std::min<std::uint64_t>(c.ack_step, total - b.acked()));
    EXPECT_EQ(b.chunks_held(), 0u);
    for (const auto& owner : q.owners) EXPECT_TRUE(owner.expired());
  }
}

TEST(SendBuffer, AFinWithBytesLeftBehindWaitsForThem) {
  SendBuffer b;
  queue_chunks(b, {100});
  b.queue_fin();
  std::vector<ByteView> spans(16);
  SendBuffer::Gathered g = b.gather(spans);
  ASSERT_TRUE(g.fin);
  b.advance(60, g.fin);  // the packet took part of the bytes: the FIN did not go
  EXPECT_FALSE(b.fin_sent());
  EXPECT_TRUE(b.has_unsent());
  g = b.gather(spans);
  EXPECT_EQ(g.bytes, 40u);
  ASSERT_TRUE(g.fin);
  b.advance(40, g.fin);
  EXPECT_TRUE(b.fin_sent());
  EXPECT_FALSE(b.has_unsent());
}

TEST(SendBuffer, ClosingLetsGoOfEveryChunk) {
  struct Case {
    const char* name;
    bool connection_ended;  // drop_unsent, else the stream closed (release_chunks)
  };
  for (const Case& c : {Case{"stream closed", false}, Case{"connection ended", true}}) {
    SCOPED_TRACE(c.name);
    SendBuffer b;
    Queued q = queue_chunks(b, {100, 200, 300});
    std::vector<ByteView> spans(16);
    b.advance(150, b.gather(spans).fin);
    b.acknowledge(0, 50);
    if (c.connection_ended) b.drop_unsent();
    else b.release_chunks();
    for (const auto& owner : q.owners) EXPECT_TRUE(owner.expired());
    EXPECT_EQ(b.chunks_held(), 0u);
    EXPECT_EQ(b.written(), 600u);
    EXPECT_EQ(b.acked(), 50u);
    EXPECT_EQ(b.sent(), c.connection_ended ? 600u : 150u);
    EXPECT_EQ(b.gather(spans).bytes, 0u);
  }
}

}  // namespace
}  // namespace wt::quic::detail
