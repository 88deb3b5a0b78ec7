/*
 * Tests the variable-length integer at the bottom of the codec, along with the type codes,
 * error-code mapping and reserved values built on it. One table of value and byte pairs drives
 * both encoding and decoding, so the two directions are held to the same data. Asynchronous
 * readers are then run over in-memory streams, whole and byte by byte, to separate a clean end
 * from a truncated integer. The last tests check that application error codes map into the HTTP/3
 * range and back without landing on reserved codepoints.
 */
#include "codec/varint.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "codec/error.h"
#include "codec/frame.h"
#include "codec/grease.h"
#include "codec/stream.h"
#include "support/memory_stream.h"
#include "support/run.h"

namespace wt::codec {
namespace {

using test::MemoryRecvStream;

// One value with its shortest encoding. The top two bits of the first byte select 1, 2, 4 or 8
// bytes and the rest is the big-endian value: 15293 is 0x3BBD, and with the two-byte mark 0x4000
// it becomes 7B BD.
struct Encoding {
  std::uint64_t value;
  Bytes bytes;
};

// RFC 9000 Appendix A.1 examples and the boundaries between lengths.
const Encoding kEncodings[] = {
    {0, {0x00}},
    {37, {0x25}},
    {63, {0x3F}},
    {64, {0x40, 0x40}},
    {15293, {0x7B, 0xBD}},
    {16383, {0x7F, 0xFF}},
    {16384, {0x80, 0x00, 0x40, 0x00}},
    {494878333, {0x9D, 0x7F, 0x3E, 0x7D}},
    {1073741823, {0xBF, 0xFF, 0xFF, 0xFF}},
    {1073741824, {0xC0, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}},
    {151288809941952652, {0xC2, 0x19, 0x7C, 0x5E, 0xFF, 0x14, 0xE8, 0x8C}},
    {VarInt::MAX_VALUE, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

TEST(VarInt, EncodesShortestForm) {
  for (const auto& c : kEncodings) {
    Bytes out = {0xAA};  // encode appends
    auto v = VarInt::from_u64(c.value);
    ASSERT_TRUE(v) << c.value;
    v->encode(out);
    Bytes expected = {0xAA};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(out, expected) << c.value;
    // size() predicts the encoded length without encoding, so it has to agree with what encode
    // wrote.
    EXPECT_EQ(v->size(), c.bytes.size()) << c.value;
  }
}

TEST(VarInt, DecodesAndAdvancesPastOneInteger) {
  for (const auto& c : kEncodings) {
    Bytes in = c.bytes;
    in.push_back(0x99);  // a following byte is left alone
    Cursor cursor(in);
    auto v = VarInt::decode(cursor);
    ASSERT_TRUE(v) << c.value;
    EXPECT_EQ(v->value(), c.value);
    EXPECT_EQ(cursor.remaining(), 1u) << c.value;
  }
}

TEST(VarInt, DecodeAcceptsNonMinimalForms) {
  // The value 37, which fits in one byte, padded out to two, four and eight bytes.
  const Bytes forms[] = {{0x40, 0x25}, {0x80, 0x00, 0x00, 0x25}, {0xC0, 0, 0, 0, 0, 0, 0, 0x25}};
  for (const auto& in : forms) {
    Cursor cursor(in);
    auto v = VarInt::decode(cursor);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->value(), 37u);
    EXPECT_TRUE(cursor.empty());
  }
}

TEST(VarInt, DecodeOfTruncatedInputFails) {
  // Each input is one byte short of what it needs: nothing at all, then 1 of 2, 3 of 4 and 7 of 8
  // bytes.
  const Bytes inputs[] = {{}, {0x40}, {0x80, 0x00, 0x00}, {0xC0, 1, 2, 3, 4, 5, 6}};
  for (const auto& in : inputs) {
    Cursor cursor(in);
    auto v = VarInt::decode(cursor);
    ASSERT_FALSE(v) << in.size();
    EXPECT_EQ(v.error().debug(), "VarIntUnexpectedEnd");
  }
}

TEST(VarInt, ConstructionIsBounded) {
  // The limit is 2^62 - 1, since two of the 64 bits are spent on the length.
  EXPECT_EQ(VarInt::MAX.value(), 4611686018427387903u);
  EXPECT_TRUE(VarInt::from_u64(VarInt::MAX_VALUE));
  auto over = VarInt::try_from(VarInt::MAX_VALUE + 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().debug(), "VarIntBoundsExceeded");
  EXPECT_FALSE(VarInt::from_u64(UINT64_MAX));
  // Any 32-bit number fits, so from_u32 returns a VarInt directly, with no failure to check.
  EXPECT_EQ(VarInt::from_u32(UINT32_MAX).value(), UINT32_MAX);
}

TEST(VarInt, TextForms) {
  EXPECT_EQ(VarInt::from_u32(255).text(), "255");
  EXPECT_EQ(VarInt::from_u32(255).debug(), "255");
  EXPECT_EQ(VarInt::from_u32(0xC671706A).hex(), "c671706a");
  EXPECT_EQ(VarInt::MAX.hex(), "3fffffffffffffff");
  EXPECT_EQ(Frame::HEADERS.debug(), "Frame(1)");
  EXPECT_EQ(StreamUni::WEBTRANSPORT.debug(), "StreamUni(84)");
}

TEST(VarInt, OrderingAndHashingByValue) {
  EXPECT_LT(VarInt::from_u32(63), VarInt::from_u32(64));
  EXPECT_EQ(VarInt::from_u32(7), VarInt::from_u64(7).value());
  // The repeated 1 must collapse into a single element, which requires equal values to hash
  // equally.
  std::unordered_set<VarInt> set{VarInt::from_u32(1), VarInt::from_u32(1), VarInt::MAX};
  EXPECT_EQ(set.size(), 2u);
}

TEST(VarInt, TypeCodes) {
  EXPECT_EQ(Frame::DATA.value(), 0x00u);
  EXPECT_EQ(Frame::HEADERS.value(), 0x01u);
  EXPECT_EQ(Frame::SETTINGS.value(), 0x04u);
  EXPECT_EQ(Frame::WEBTRANSPORT.value(), 0x41u);
  EXPECT_EQ(StreamUni::CONTROL.value(), 0x00u);
  EXPECT_EQ(StreamUni::QPACK_ENCODER.value(), 0x02u);
  EXPECT_EQ(StreamUni::QPACK_DECODER.value(), 0x03u);
  EXPECT_EQ(StreamUni::WEBTRANSPORT.value(), 0x54u);
  // 0x41 and 0x54 exceed 63, the one-byte maximum, so both go out in two bytes. The leading 0x40
  // is the length mark, not part of the code.
  Bytes out;
  Frame::WEBTRANSPORT.encode(out);
  StreamUni::WEBTRANSPORT.encode(out);
  EXPECT_EQ(out, (Bytes{0x40, 0x41, 0x40, 0x54}));
}

// --- readers over a stream ---

enum class End { Finish, Fail };

// One stream and the outcome expected from each of the two readers, which differ only when the
// stream finishes before the first byte.
struct ReadCase {
  const char* name;
  Bytes data;
  End end;
  // Expected result of read: a value, or none for VarIntUnexpectedEnd.
  std::optional<std::uint64_t> read;
  // Expected result of read_optional: "value", "none" or "error".
  const char* optional;
};

// read_optional treats a finish without data as "no integer", while read calls it an error. A
// reset without data is an error for both, as is any end inside an integer that has already begun.
const ReadCase kReadCases[] = {
    {"one byte", {0x25}, End::Finish, 37, "value"},
    {"eight bytes", {0xC2, 0x19, 0x7C, 0x5E, 0xFF, 0x14, 0xE8, 0x8C}, End::Finish, 151288809941952652, "value"},
    {"finished without data", {}, End::Finish, std::nullopt, "none"},
    {"reset without data", {}, End::Fail, std::nullopt, "error"},
    {"finished inside the integer", {0x40}, End::Finish, std::nullopt, "error"},
    {"reset inside the integer", {0x80, 0x01}, End::Fail, std::nullopt, "error"},
};

TEST(VarIntRead, ReadsFromStreamsWholeAndByteByByte) {
  for (const auto& c : kReadCases) {
    for (std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + (chunk == 1 ? " (byte by byte)" : ""));
      // Reading consumes the stream, so each reader gets a fresh one with the same bytes and
      // ending.
      auto make = [&] {
        MemoryRecvStream s(c.data, chunk);
        if (c.end == End::Fail) s.then_fail();
        return s;
      };
      auto s1 = make();
      auto r = test::run(VarInt::read(s1));
      if (c.read) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->value(), *c.read);
        EXPECT_EQ(s1.remaining(), 0u);
      } else {
        EXPECT_FALSE(r);
      }

      auto s2 = make();
      auto o = test::run(VarInt::read_optional(s2));
      // Copied into a string so that the comparisons below look at the text and not at pointers.
      const std::string want = c.optional;
      if (want == "value") {
        ASSERT_TRUE(o);
        // Two layers: the outer result says whether reading worked, the inner optional whether an
        // integer was there.
        ASSERT_TRUE(o->has_value());
        EXPECT_EQ((*o)->value(), *c.read);
      } else if (want == "none") {
        ASSERT_TRUE(o);
        EXPECT_FALSE(o->has_value());
      } else {
        EXPECT_FALSE(o);
      }
    }
  }
}

TEST(VarIntRead, LeavesFollowingBytesOnTheStream) {
  // Holds 37 in two bytes, then 7, then one byte nobody asks for. A reader that fetched ahead
  // would lose the 7 for the second call.
  MemoryRecvStream s(Bytes{0x40, 0x25, 0x07, 0x01});
  auto a = test::run(VarInt::read(s));
  auto b = test::run(VarInt::read_optional(s));
  ASSERT_TRUE(a);
  ASSERT_TRUE(b && b->has_value());
  EXPECT_EQ(a->value(), 37u);
  EXPECT_EQ((*b)->value(), 7u);
  EXPECT_EQ(s.remaining(), 1u);
}

// --- error-code mapping ---

TEST(Http3Code, MapsApplicationCodesIntoTheReservedBlock) {
  // Every 31st codepoint of the block is reserved, so a code moves up by code / 30: 59 gives 59 +
  // 1 = 60 and 60 gives 60 + 2 = 62. The largest code gives 4294967295 + 143165576, which is
  // 0x108888888 - 1, the last offset in the block.
  const struct {
    std::uint32_t code;
    std::uint64_t http3;
  } cases[] = {
      {0, 0x52E4A40FA8DB},
      {29, 0x52E4A40FA8DB + 29},
      {30, 0x52E4A40FA8DB + 31},  // skips the reserved 0x52E4A40FA8DB + 30
      {59, 0x52E4A40FA8DB + 60},
      {60, 0x52E4A40FA8DB + 62},
      {0xFFFFFFFF, 0x52E4A40FA8DB + 0x108888888 - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_http3_code(c.code).value(), c.http3) << c.code;
    EXPECT_EQ(from_http3_code(c.http3), c.code) << c.code;
  }
}

TEST(Http3Code, FromHttp3Code) {
  // The way back takes the offset minus offset / 31: offset 31 gives 30. Anything below the base,
  // or from 0x108888888 above it, has no application code.
  const struct {
    std::uint64_t http3;
    std::optional<std::uint32_t> code;
  } cases[] = {
      {0, std::nullopt},
      {0x52E4A40FA8DB - 1, std::nullopt},
      {0x52E4A40FA8DB + 0x108888888, std::nullopt},
      {UINT64_MAX, std::nullopt},
      {0x52E4A40FA8DB + 30, 30},  // reserved codepoint: same code as the one after
      {0x52E4A40FA8DB + 31, 30},
      {0x52E4A40FA8DB + 0x108888888 - 2, 0xFFFFFFFE},
  };
  for (const auto& c : cases) EXPECT_EQ(from_http3_code(c.http3), c.code) << std::hex << c.http3;
}

TEST(Http3Code, RoundTripsEveryCodeAndStaysIncreasing) {
  // Every 32-bit code; a stride keeps the run short without skipping the
  // neighbourhoods of the reserved codepoints (the stride is coprime to 30).
  std::uint64_t previous = 0;
  // The counter is 64 bits wide because a 32-bit one would wrap to 0 and satisfy the condition
  // forever. The first 100000 codes are all visited, then one in 7919.
  for (std::uint64_t c = 0; c <= 0xFFFFFFFF; c += (c < 100000 ? 1 : 7919)) {
    auto code = static_cast<std::uint32_t>(c);
    const std::uint64_t h = to_http3_code(code).value();
    ASSERT_EQ(from_http3_code(h), code);
    ASSERT_NE((h - 0x52E4A40FA8DB) % 31, 30u) << c;  // never a reserved codepoint
    // Strictly increasing results also mean that no two visited codes share a codepoint.
    ASSERT_TRUE(c == 0 || h > previous);
    previous = h;
  }
  // The stride steps over the largest code, so it is checked on its own.
  EXPECT_EQ(from_http3_code(to_http3_code(0xFFFFFFFF).value()), 0xFFFFFFFFu);
}

TEST(Grease, RecognisesReservedValues) {
  // Reserved values have the form 0x21 + 31n. The last one works out to 0x400000000000001D, above
  // VarInt::MAX, so the check must hold for plain 64-bit numbers too.
  for (std::uint64_t n : {0x21ull, 0x40ull, 0x5Full, 0x1Full * 1000 + 0x21, 0x1Full * 0x0210842108421084ull + 0x21})
    EXPECT_TRUE(is_grease(n)) << std::hex << n;
  // 2 leaves the same remainder as 0x21 when divided by 31 yet is not reserved, so a remainder
  // test alone is not enough: it needs the lower bound.
  for (std::uint64_t n = 0; n <= 0x20; ++n) EXPECT_FALSE(is_grease(n)) << n;
  // Direct neighbours of reserved values, on both sides of 0x5F.
  for (std::uint64_t n : {0x22ull, 0x41ull, 0x5Eull, 0x60ull}) EXPECT_FALSE(is_grease(n)) << std::hex << n;
}

}  // namespace
}  // namespace wt::codec
