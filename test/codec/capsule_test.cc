/*
 * Pins down the capsule codec at two levels: Capsule itself, encoded to and decoded from flat byte
 * strings, and Http3CapsuleReader, which gathers capsules from the DATA frames of a stream. Tables
 * of wire bytes drive most of the tests, and expected errors are compared by their debug text. The
 * reader's table runs twice, with whole reads and byte by byte, so a result that depends on how
 * the bytes arrive shows up as a failure.
 */
#include "codec/capsule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"
#include "support/memory_stream.h"
#include "wire.h"

namespace wt::codec {
namespace {

using test::MemoryRecvStream;
using testing::cat;
using testing::repeat;
using testing::vi;
using Close = Capsule::CloseWebTransportSession;
using Drain = Capsule::DrainWebTransportSession;
using Grease = Capsule::Grease;
using Unknown = Capsule::Unknown;

Bytes encoded(const Capsule& c) {
  Bytes out;
  c.encode(out);
  return out;
}

// Type 0x2843 as the two-byte varint 68 43, the length 7, the code 0x1234 in four big-endian
// bytes, then "bye": 10 bytes in all.
const Bytes kBye = {0x68, 0x43, 0x07, 0x00, 0x00, 0x12, 0x34, 0x62, 0x79, 0x65};

TEST(Capsule, Encodes) {
  // A varint holds at most 63 in one byte. The long reason has the length 4 + 100 = 104 and so
  // takes two bytes, 0x40 and 104. Grease n has the type 0x29 * n + 0x17: 0 gives 0x17 in one
  // byte, 1 gives 0x40, which is 64 and becomes 40 40.
  const struct {
    const char* name;
    Capsule capsule;
    Bytes wire;
  } cases[] = {
      {"close", Close{0x1234, "bye"}, kBye},
      {"close, empty reason", Close{0xFFFFFFFF, ""}, {0x68, 0x43, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"close, long reason", Close{1, std::string(100, 'x')}, cat({{0x68, 0x43, 0x40, 104, 0, 0, 0, 1}, repeat('x', 100)})},
      {"drain", Drain{}, {0x80, 0x00, 0x78, 0xAE, 0x00}},
      {"grease 0", Grease{0}, {0x17, 0x00}},
      {"grease 1", Grease{1}, {0x40, 0x40, 0x00}},
      {"grease max", Grease{Grease::MAX_NUM}, cat({vi(0x29 * Grease::MAX_NUM + 0x17), {0x00}})},
      {"unknown", Unknown{VarInt::from_u32(0x2844), {1, 2, 3}}, {0x68, 0x44, 0x03, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    Bytes out = {0xEE};  // encode appends
    c.capsule.encode(out);
    EXPECT_EQ(out, cat({{0xEE}, c.wire})) << c.name;
  }
}

TEST(Capsule, GreaseBeyondVarIntIsRefused) {
  Bytes out;
  EXPECT_DEBUG_DEATH(Capsule(Grease{Grease::MAX_NUM + 1}).encode(out), "grease");
  // In a debug build encode runs in a child process and cannot touch this out. With NDEBUG defined
  // it runs in this process, and the line then checks that nothing was appended.
  EXPECT_TRUE(out.empty());
}

// The capsule decides which fields count: consumed is compared when there is one, error when there
// is none.
struct DecodeCase {
  const char* name;
  Bytes wire;
  std::optional<Capsule> capsule;  // expected capsule, or none for an error
  std::string error;               // debug text of the expected error
  std::size_t consumed = 0;        // bytes consumed on success
};

// The trailing 0x99 in some cases belongs to no capsule and must stay unread. Drain and grease
// accept a payload but drop it: drain with two payload bytes consumes 4 + 1 + 2 = 7. Varints need
// not be minimal, so 80 00 28 43 is the close type as well, and 40 04 the length 4.
std::vector<DecodeCase> decode_cases() {
  // A payload of 65536 bytes is the longest accepted, for skipped grease as well. The huge length
  // has no payload behind it and still gives MessageTooLong, not UnexpectedEnd, so the limit has
  // to be tested before the check that enough bytes are there.
  return {
      {"close", cat({kBye, {0x99}}), Close{0x1234, "bye"}, "", 10},
      {"close, empty reason", {0x68, 0x43, 0x04, 0, 0, 0, 7}, Close{7, ""}, "", 7},
      {"close, multibyte reason", cat({{0x68, 0x43, 0x0D, 0, 0, 0, 1}, {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}}),
       Close{1, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, "", 16},
      {"close, non-minimal type and length", {0x80, 0x00, 0x28, 0x43, 0x40, 0x04, 0, 0, 0, 2}, Close{2, ""}, "", 10},
      {"close of length 3", {0x68, 0x43, 0x03, 0, 0, 0}, std::nullopt, "UnexpectedEnd"},
      {"close, reason 0xFF", {0x68, 0x43, 0x05, 0, 0, 0, 1, 0xFF}, std::nullopt, "InvalidUtf8"},
      {"close, overlong reason", {0x68, 0x43, 0x06, 0, 0, 0, 1, 0xC0, 0x80}, std::nullopt, "InvalidUtf8"},
      {"close, surrogate in reason", {0x68, 0x43, 0x07, 0, 0, 0, 1, 0xED, 0xA0, 0x80}, std::nullopt, "InvalidUtf8"},
      {"close, reason above U+10FFFF", {0x68, 0x43, 0x08, 0, 0, 0, 1, 0xF4, 0x90, 0x80, 0x80}, std::nullopt,
       "InvalidUtf8"},
      {"close, reason cut inside a character", {0x68, 0x43, 0x06, 0, 0, 0, 1, 0xE2, 0x82}, std::nullopt,
       "InvalidUtf8"},
      {"drain", {0x80, 0x00, 0x78, 0xAE, 0x00}, Drain{}, "", 5},
      {"drain with a payload, skipped", {0x80, 0x00, 0x78, 0xAE, 0x02, 1, 2, 0x99}, Drain{}, "", 7},
      {"drain cut off", {0x80, 0x00, 0x78, 0xAE, 0x01}, std::nullopt, "UnexpectedEnd"},
      {"grease 0", {0x17, 0x00}, Grease{0}, "", 2},
      {"grease 1, payload skipped", {0x40, 0x40, 0x03, 7, 8, 9}, Grease{1}, "", 6},
      {"grease max", cat({vi(0x29 * Grease::MAX_NUM + 0x17), {0x01, 0x00}}), Grease{Grease::MAX_NUM}, "", 10},
      {"grease payload cut off", {0x17, 0x02, 0x00}, std::nullopt, "UnexpectedEnd"},
      {"type below grease base", {0x16, 0x01, 0x05}, Unknown{VarInt::from_u32(0x16), {5}}, "", 3},
      {"type above close", {0x68, 0x44, 0x02, 1, 2}, Unknown{VarInt::from_u32(0x2844), {1, 2}}, "", 5},
      {"unknown, empty payload", {0x00, 0x00}, Unknown{VarInt::from_u32(0), {}}, "", 2},
      {"payload of 65536", cat({{0x01}, vi(65536), repeat(0xAB, 65536)}),
       Unknown{VarInt::from_u32(1), repeat(0xAB, 65536)}, "", 1 + 4 + 65536},
      {"payload of 65537", cat({{0x01}, vi(65537), repeat(0xAB, 65537)}), std::nullopt, "MessageTooLong"},
      {"grease of 65537", cat({{0x17}, vi(65537), repeat(0, 65537)}), std::nullopt, "MessageTooLong"},
      {"huge length", cat({{0x68, 0x43}, vi(VarInt::MAX_VALUE)}), std::nullopt, "MessageTooLong"},
      {"empty", {}, std::nullopt, "VarInt(VarIntUnexpectedEnd)"},
      {"lone 0x68", {0x68}, std::nullopt, "VarInt(VarIntUnexpectedEnd)"},
      {"no length", {0x68, 0x43}, std::nullopt, "VarInt(VarIntUnexpectedEnd)"},
      {"length cut off", {0x68, 0x43, 0x40}, std::nullopt, "VarInt(VarIntUnexpectedEnd)"},
      {"payload cut off", {0x68, 0x43, 0x07, 0x00, 0x00}, std::nullopt, "UnexpectedEnd"},
  };
}

TEST(Capsule, Decodes) {
  for (const auto& c : decode_cases()) {
    SCOPED_TRACE(c.name);
    Cursor cursor(c.wire);
    auto r = Capsule::decode(cursor);
    if (c.capsule) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.capsule);
      // The cursor must stop right behind the capsule, payload included, because the next capsule
      // starts there.
      EXPECT_EQ(cursor.position(), c.consumed);
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().debug(), c.error);
    }
  }
}

TEST(Capsule, CloseAndUnknownRoundTrip) {
  // VarInt::MAX is not 0x29 * n + 0x17 for any whole n, so this type must come back as Unknown
  // with its 300 bytes, not as grease, which would lose them.
  const Capsule capsules[] = {Close{0, ""}, Close{0xDEADBEEF, "going away \xE2\x9C\x8C"},
                              Unknown{VarInt::MAX, repeat(1, 300)}};
  for (const auto& c : capsules) {
    Bytes wire = encoded(c);
    Cursor cursor(wire);
    auto r = Capsule::decode(cursor);
    ASSERT_TRUE(r) << c;
    EXPECT_EQ(*r, c);
    EXPECT_TRUE(cursor.empty());
  }
}

// --- Http3CapsuleReader ---

Bytes data_frame(const Bytes& payload) { return cat({vi(0x00), vi(payload.size()), payload}); }
// The length always matches the payload here, so the cases with a frame cut short write their type
// and length by hand.
Bytes frame(std::uint64_t type, const Bytes& payload) { return cat({vi(type), vi(payload.size()), payload}); }

// What follows the last byte of the stream: a clean finish or a reset. Inside a DATA frame the two
// give different errors, "stream finished early" and "stream reset by peer".
enum class End { Finish, Fail };

struct ReaderCase {
  const char* name;
  Bytes wire;
  End end;
  std::vector<Capsule> capsules;  // returned in order
  std::string last;               // then: empty for none, else the error's debug text
};

// Reading ends with none only when the stream finishes between frames and no part of a capsule is
// pending. A reset is an error even at a frame boundary, and capsules completed before an error
// are still returned first.
std::vector<ReaderCase> reader_cases() {
  const Bytes grease = {0x17, 0x01, 0x00};
  const Capsule bye = Close{0x1234, "bye"};
  // Type, four-byte length and payload make 1 + 4 + 65536 = 65541 bytes, more than the 65536 that
  // one DATA frame may carry, so the capsule has to be split to arrive at all.
  const Bytes big = cat({{0x01}, vi(65536), repeat(0xCD, 65536)});
  // A partial capsule has to survive whatever comes between its parts: an empty DATA frame, or
  // skipped frames, one of them 9000 bytes long. The size limit holds for skipped frames too, and
  // the HEADERS case consists of type and length alone, so the length by itself must cause the
  // refusal.
  return {
      {"empty stream", {}, End::Finish, {}, ""},
      {"one capsule", data_frame(kBye), End::Finish, {bye}, ""},
      {"capsule split over two frames",
       cat({data_frame(Bytes(kBye.begin(), kBye.begin() + 6)), data_frame(Bytes(kBye.begin() + 6, kBye.end()))}),
       End::Finish, {bye}, ""},
      {"capsule split inside its type",
       cat({data_frame({0x68}), data_frame({}), data_frame(Bytes(kBye.begin() + 1, kBye.end()))}), End::Finish,
       {bye}, ""},
      {"two capsules in one frame", data_frame(cat({kBye, grease})), End::Finish, {bye, Grease{0}}, ""},
      {"frames of other types are skipped",
       cat({frame(0x01, {1, 2, 3}), data_frame(Bytes(kBye.begin(), kBye.begin() + 3)), frame(0x21, repeat(0, 9000)),
            frame(0x02, {}), data_frame(Bytes(kBye.begin() + 3, kBye.end())), frame(0x01, {})}),
       End::Finish, {bye}, ""},
      {"capsule of 65536 over two frames",
       cat({data_frame(Bytes(big.begin(), big.begin() + 40000)), data_frame(Bytes(big.begin() + 40000, big.end()))}),
       End::Finish, {Unknown{VarInt::from_u32(1), repeat(0xCD, 65536)}}, ""},
      {"frame of 65536 with a trailing partial capsule",
       cat({data_frame(cat({{0x01}, vi(65531), repeat(0, 65531)})), data_frame({0x17, 0x00})}), End::Finish,
       {Unknown{VarInt::from_u32(1), repeat(0, 65531)}, Grease{0}}, ""},

      {"stream ends inside a capsule", data_frame(Bytes(kBye.begin(), kBye.begin() + 4)), End::Finish, {},
       "UnexpectedEnd"},
      {"stream ends inside a frame type", cat({data_frame(kBye), {0x40}}), End::Finish, {bye}, "UnexpectedEnd"},
      {"stream ends after a frame type", cat({data_frame(kBye), {0x00}}), End::Finish, {bye}, "UnexpectedEnd"},
      {"reset at a frame boundary", data_frame(kBye), End::Fail, {bye}, "UnexpectedEnd"},
      {"DATA frame cut short", cat({vi(0x00), vi(10), {1, 2, 3, 4, 5}}), End::Finish, {},
       "Io(ReadExactError(stream finished early (5 bytes read)))"},
      {"reset inside a DATA frame", cat({vi(0x00), vi(10), {1, 2, 3, 4, 5}}), End::Fail, {},
       "Io(ReadExactError(stream reset by peer: error 0))"},
      {"skipped frame cut short", cat({vi(0x01), vi(10), {1, 2, 3}}), End::Finish, {}, "UnexpectedEnd"},
      {"reset inside a skipped frame", cat({vi(0x21), vi(10), {1, 2, 3}}), End::Fail, {},
       "Io(ReadError(stream reset by peer: error 0))"},
      {"DATA frame of 65537", cat({vi(0x00), vi(65537), repeat(0, 65537)}), End::Finish, {}, "MessageTooLong"},
      {"HEADERS frame of 65537", cat({vi(0x01), vi(65537)}), End::Finish, {}, "MessageTooLong"},
      {"capsule of 65537", data_frame(cat({{0x01}, vi(65537)})), End::Finish, {}, "MessageTooLong"},
      {"invalid reason after a good capsule", data_frame(cat({grease, {0x68, 0x43, 0x05, 0, 0, 0, 1, 0xFF}})),
       End::Finish, {Grease{0}}, "InvalidUtf8"},
  };
}

TEST(Http3CapsuleReader, ReadsWholeAndByteByByte) {
  for (const auto& c : reader_cases()) {
    // The chunk of 1 splits every varint, frame and capsule at each possible place, which whole
    // reads would not do.
    for (std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + (chunk == 1 ? " (byte by byte)" : ""));
      MemoryRecvStream stream(c.wire, chunk);
      // Has to come before the reader is made, because the stream is moved into it.
      if (c.end == End::Fail) stream.then_fail();
      Http3CapsuleReader reader(std::move(stream));
      for (const auto& expected : c.capsules) {
        auto r = test::run(reader.read());
        ASSERT_TRUE(r) << r.error();
        // A read has two layers: the outer Result carries an error, the inner optional is empty at
        // the end of the stream. Both are checked before **r.
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ(**r, expected);
      }
      // One more read shows how the stream ends, and also that no capsule follows the expected
      // ones.
      auto r = test::run(reader.read());
      if (c.last.empty()) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(r->has_value()) << **r;
      } else {
        ASSERT_FALSE(r) << (r->has_value() ? (*r)->debug() : "none");
        EXPECT_EQ(r.error().debug(), c.last);
      }
    }
  }
}

TEST(Http3CapsuleReader, ReadsTheStreamOnlyWhenNoCapsuleIsBuffered) {
  MemoryRecvStream stream(cat({data_frame(cat({kBye, {0x17, 0x00}})), data_frame({0x17, 0x00})}));
  Http3CapsuleReader<MemoryRecvStream&> reader(stream);  // borrows the stream
  ASSERT_TRUE(test::run(reader.read()));
  // The first read has taken in the whole first frame, with the grease capsule behind the close.
  // The second read must be served from that buffer, so neither the count of reads nor the bytes
  // left may change.
  const int reads = stream.reads();
  const std::size_t left = stream.remaining();
  auto second = test::run(reader.read());
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ(**second, Capsule(Grease{0}));
  EXPECT_EQ(stream.reads(), reads);
  EXPECT_EQ(stream.remaining(), left);
}

TEST(Http3CapsuleReader, MalformedCompleteCapsuleFailsWithoutReadingOn) {
  // A close capsule too short for its code, then more DATA frames: waiting for
  // more bytes could never complete it, so the reader fails at once.
  MemoryRecvStream stream(cat({data_frame({0x68, 0x43, 0x03, 0, 0, 0}), data_frame(repeat(0, 1000))}));
  Http3CapsuleReader<MemoryRecvStream&> reader(stream);
  auto r = test::run(reader.read());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug(), "UnexpectedEnd");
  // The second frame takes 1 + 2 + 1000 bytes for type, length and payload. More than 1000 left
  // means that none of its payload was read.
  EXPECT_GT(stream.remaining(), 1000u);
}

TEST(CapsuleError, IoErrorsConvertAndShare) {
  // The conversion from quic::ReadError is implicit and keeps the error as the source, which the
  // debug text then shows inside Io.
  CapsuleError e = quic::ReadError::connection_lost(quic::ConnectionError::of(quic::ConnectionError::Kind::TimedOut));
  EXPECT_EQ(e.kind(), CapsuleError::Kind::Io);
  EXPECT_EQ(e.debug(), "Io(ReadError(connection lost))");
  CapsuleError copy = e;
  // Equal addresses show that a copied error shares its source with the original and does not
  // duplicate it.
  EXPECT_EQ(&copy.io()->source(), &e.io()->source());
  EXPECT_EQ(CapsuleError(VarIntUnexpectedEnd{}).kind(), CapsuleError::Kind::VarInt);
}

}  // namespace
}  // namespace wt::codec
