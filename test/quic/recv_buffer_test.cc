// RecvBuffer without sockets: how buffers grow while the reader lags and stay small while it keeps
// up, the stream's last bytes, reads that take a whole buffer uncopied or copy a part, bytes put
// back, down to one byte at a time, and the memory held as the connection's total sees it.
#include "quic/detail/recv_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace wt::quic::detail {
namespace {

constexpr std::size_t KiB = 1024;

std::uint8_t byte_at(std::uint64_t offset) { return static_cast<std::uint8_t>((offset * 131) ^ (offset >> 9)); }

// A buffer fed with the stream's bytes in order, checked after every step: the connection's total
// follows held(), and what is buffered is what came in and was not taken.
struct Fed {
  std::atomic<std::size_t> total{0};
  RecvBuffer buffer{&total};
  std::uint64_t appended = 0;

  void append(std::size_t n, bool last = false) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = byte_at(appended + i);
    appended += n;
    buffer.append(bytes, last);
    check();
  }
  // Takes up to `max` and checks the bytes and their offset.
  Chunk take(std::size_t max) {
    const std::uint64_t offset = buffer.offset();
    Chunk c = buffer.take(max);
    EXPECT_EQ(c.offset, offset);
    EXPECT_LE(c.bytes.size(), max);
    for (std::size_t i = 0; i < c.bytes.size(); ++i)
      if (c.bytes[i] != byte_at(offset + i)) {
        ADD_FAILURE() << "byte " << offset + i;
        break;
      }
    check();
    return c;
  }
  void check() {
    EXPECT_EQ(total.load(), buffer.held());
    EXPECT_EQ(buffer.buffered(), appended - buffer.offset());
  }
};

struct GrowthCase {
  const char* name;
  std::size_t read_max;  // the latest read's max, 0 before any read
  std::size_t piece;     // bytes per append
  std::size_t total;     // bytes appended
  bool read_between;     // every byte is taken after each append (the reader keeps up)
  std::vector<std::size_t> buffers;  // capacity of each buffer made, in order
};

const GrowthCase kGrowthCases[] = {
    {"before any read buffers do not grow", 0, 16 * KiB, 192 * KiB, false, {64 * KiB, 64 * KiB, 64 * KiB}},
    {"a lagging reader: up to its max", 256 * KiB, 64 * KiB, 704 * KiB, false,
     {64 * KiB, 128 * KiB, 256 * KiB, 256 * KiB}},
    {"a max between two sizes", 100 * KiB, 50 * KiB, 250 * KiB, false, {64 * KiB, 100 * KiB, 100 * KiB}},
    {"a lagging reader: up to 1 MiB", 4096 * KiB, 64 * KiB, 2816 * KiB, false,
     {64 * KiB, 128 * KiB, 256 * KiB, 512 * KiB, 1024 * KiB, 1024 * KiB}},
    {"a reader that keeps up: no growth", 1024 * KiB, 64 * KiB, 192 * KiB, true, {64 * KiB, 64 * KiB, 64 * KiB}},
    {"one byte at a time", 1024 * KiB, 1, 64 * KiB + 1, false, {64 * KiB, 128 * KiB}},
};

TEST(RecvBuffer, BuffersDoubleWhileTheReaderLags) {
  for (const GrowthCase& c : kGrowthCases) {
    SCOPED_TRACE(c.name);
    Fed f;
    f.buffer.set_read_max(c.read_max);
    std::vector<std::size_t> made;
    for (std::size_t done = 0; done < c.total; done += c.piece) {
      const std::size_t before = f.buffer.held();
      f.append(c.piece);
      if (f.buffer.held() > before) made.push_back(f.buffer.held() - before);
      if (c.read_between) {
        while (f.buffer.buffered() > 0) f.take(c.read_max);
        EXPECT_EQ(f.buffer.held(), 0u);
      }
    }
    EXPECT_EQ(made, c.buffers);
    EXPECT_EQ(f.buffer.discard(), c.read_between ? 0 : c.total);
    EXPECT_EQ(f.buffer.buffered(), 0u);
    EXPECT_EQ(f.buffer.held(), 0u);
    EXPECT_EQ(f.total.load(), 0u);
  }
}

TEST(RecvBuffer, TheLastBytesGetABufferOfTheirSize) {
  struct Case {
    const char* name;
    std::size_t before;  // bytes appended earlier
    std::size_t last;    // the stream's last bytes
    std::size_t held;    // memory held after them
  };
  const Case cases[] = {
      {"a short stream", 0, 10, 10},
      {"a stream's end larger than a buffer", 0, 70000, 70000},
      {"the end fills the room left first", 64 * KiB - 100, 300, 64 * KiB + 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fed f;
    if (c.before > 0) f.append(c.before);
    f.append(c.last, true);
    EXPECT_EQ(f.buffer.held(), c.held);
    while (f.buffer.buffered() > 0) f.take(SIZE_MAX);
    EXPECT_EQ(f.buffer.held(), 0u);
  }
}

TEST(RecvBuffer, AFinishedStreamKeepsLittleUnusedRoom) {
  struct Case {
    std::size_t bytes;
    std::size_t held;  // after trim_finished
  };
  for (const Case& c : {Case{100, 100}, Case{64 * KiB - RecvBuffer::kMaxFinishedSlack, 64 * KiB},
                        Case{64 * KiB - RecvBuffer::kMaxFinishedSlack - 1, 64 * KiB - RecvBuffer::kMaxFinishedSlack - 1},
                        Case{64 * KiB + 10, 64 * KiB + 10}}) {
    SCOPED_TRACE(c.bytes);
    Fed f;
    f.append(c.bytes);
    f.buffer.trim_finished();
    f.check();
    EXPECT_EQ(f.buffer.held(), c.held);
    while (f.buffer.buffered() > 0) f.take(SIZE_MAX);
  }
}

struct TakeCase {
  const char* name;
  std::vector<std::size_t> appends;     // bytes of each append, the first before the first read,
                                        // each other one after a read
  std::vector<std::size_t> reads;       // max of each read, in order
  std::vector<std::size_t> sizes;       // bytes each read hands out
  std::vector<std::size_t> capacities;  // of what it hands out: a buffer's own, or a copy's (its size)
};

const TakeCase kTakeCases[] = {
    {"a buffer that fits goes whole", {100}, {1000}, {100}, {64 * KiB}},
    {"a read of max 0 takes nothing", {100}, {0, 1000}, {0, 100}, {0, 64 * KiB}},
    {"smaller reads copy their part", {100}, {30, 30, 30, 30}, {30, 30, 30, 10}, {30, 30, 30, 10}},
    {"bytes after a partly read buffer get one of their own", {100, 50}, {30, 1000, 1000}, {30, 70, 50},
     {30, 70, 64 * KiB}},
    {"a full buffer goes whole", {64 * KiB, 10}, {100 * KiB, 100 * KiB}, {64 * KiB, 10}, {64 * KiB, 64 * KiB}},
};

TEST(RecvBuffer, ReadsTakeWholeBuffersOrCopyTheirPart) {
  for (const TakeCase& c : kTakeCases) {
    SCOPED_TRACE(c.name);
    Fed f;
    std::size_t next_append = 0;
    f.append(c.appends[next_append++]);
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      SCOPED_TRACE(i);
      const Chunk got = f.take(c.reads[i]);
      EXPECT_EQ(got.bytes.size(), c.sizes[i]);
      EXPECT_EQ(got.bytes.capacity(), c.capacities[i]);
      if (next_append < c.appends.size()) f.append(c.appends[next_append++]);
    }
    EXPECT_EQ(f.buffer.buffered(), 0u);
    EXPECT_EQ(f.buffer.held(), 0u);
  }
}

TEST(RecvBuffer, OneByteAtATimeInAndOut) {
  const std::size_t lags[] = {0, 1, 1000, 70000};  // bytes the reader is behind
  for (std::size_t lag : lags) {
    SCOPED_TRACE(lag);
    Fed f;
    f.buffer.set_read_max(1);
    for (std::size_t i = 0; i < lag + 1000; ++i) {
      f.append(1);
      if (f.buffer.buffered() > lag) {
        ASSERT_EQ(f.take(1).bytes.size(), 1u);
      }
    }
    // Reads of max 1 never make a buffer grow: at most one partly read buffer and one more.
    EXPECT_LE(f.buffer.held(), 2 * RecvBuffer::kFirstBuffer);
    while (f.buffer.buffered() > 0) ASSERT_EQ(f.take(1).bytes.size(), 1u);
    EXPECT_EQ(f.buffer.held(), 0u);
    EXPECT_EQ(f.buffer.offset(), lag + 1000);
  }
}

TEST(RecvBuffer, BytesPutBackAreReadAgainFirst) {
  struct Case {
    const char* name;
    std::size_t first_read;  // max of the read whose bytes come back
  };
  for (const Case& c : {Case{"a whole buffer", 1000}, Case{"a copied part", 30}, Case{"one byte", 1}}) {
    SCOPED_TRACE(c.name);
    Fed f;
    f.append(100);
    Chunk back = f.take(c.first_read);
    f.append(50);  // arrived meanwhile, behind the bytes taken
    const std::size_t capacity = back.bytes.capacity();
    f.buffer.put_back(std::move(back.bytes));
    f.check();
    EXPECT_EQ(f.buffer.offset(), 0u);
    const Chunk again = f.take(1000);  // the bytes put back, as they were
    EXPECT_EQ(again.bytes.size(), std::min<std::size_t>(c.first_read, 100));
    EXPECT_EQ(again.bytes.capacity(), capacity);
    std::size_t rest = 0;
    while (f.buffer.buffered() > 0) rest += f.take(SIZE_MAX).bytes.size();
    EXPECT_EQ(again.bytes.size() + rest, 150u);
    EXPECT_EQ(f.buffer.held(), 0u);
  }
}

}  // namespace
}  // namespace wt::quic::detail
