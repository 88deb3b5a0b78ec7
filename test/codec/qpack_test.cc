/*
 * Tests the QPACK header codec from the bottom up: prefixed integers, then string literals, then
 * the Headers map, and last whole field sections encoded and decoded. Each layer relies on the one
 * before, so when several tests fail the earliest is the best place to start. Decoding reads
 * through a Cursor, and string decoding also draws on a size budget passed by reference. Expected
 * bytes are mostly spelled out by hand, so that a matching mistake in encoder and decoder cannot
 * hide behind a round trip. Field sections are limited to 16384, counted in decoded sizes plus 32
 * per line.
 */
#include "codec/qpack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/static_table.h"
#include "hex.h"

namespace wt::codec {
namespace {

using testing::bytes_of;
using testing::from_hex;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The cursor is local, so input left unread after a successful decode goes unnoticed here; tests
// that care about it build their own cursor.
Result<Headers, HeadersError> decode(const Bytes& section) {
  Cursor in(section);
  return Headers::decode(in);
}

// Fields go in through set, so if a name is repeated the last value wins.
Headers headers(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  Headers h;
  for (const auto& [name, value] : fields) h.set(name, value);
  return h;
}

Bytes encode(const Headers& h) {
  Bytes out;
  auto r = h.encode(out);
  // A failure is recorded without stopping the test, and the caller then gets whatever out holds.
  EXPECT_TRUE(r) << debug(r.error());
  return out;
}

// ---- prefixed integers -------------------------------------------------------

TEST(PrefixedInt, DecodesValuesAndFlags) {
  struct Case {
    // Width in bits of the integer's part of the first byte. The bits above it come back as flags,
    // shifted down: with n = 5, 0xEA is 111 01010, so flags are 7 and the value is 10.
    unsigned n;
    Bytes input;
    std::uint8_t flags;
    std::uint64_t value;
  };
  // A full prefix means continuation bytes follow, each adding 7 bits, lowest first. For 0x1F 0x9A
  // 0x0A that is 31 + 26 + 10 * 128 = 1337.
  const Case cases[] = {
      {5, {0xEA}, 0b111, 10},                  // RFC 7541 C.1.1, with flag bits set
      {5, {0x1F, 0x9A, 0x0A}, 0, 1337},        // RFC 7541 C.1.2
      {8, {0x2A}, 0, 42},                      // RFC 7541 C.1.3
      {6, {0xFE}, 0b11, 62},                   // largest value in the prefix
      {6, {0xFF, 0x00}, 0b11, 63},             // prefix full, zero continuation
      {1, {0x01, 0x00}, 0, 1},                 // the narrowest prefix
      {7, {0x7F, 0x80, 0x80, 0x00}, 0, 127},   // non-minimal continuation accepted
      {8, {0xFF, 0x80, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0,
       UINT64_MAX},                            // 255 + (2^64 - 256): the largest value
      {1, {0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0,
       UINT64_MAX},                            // bit 63 from the 10th continuation byte
  };
  for (const auto& c : cases) {
    Bytes input = c.input;
    input.push_back(0x99);  // a following byte stays unread
    Cursor in(input);
    auto r = decode_prefix(in, c.n);
    ASSERT_TRUE(r) << c.value;
    EXPECT_EQ(r->value, c.value);
    EXPECT_EQ(r->flags, c.flags) << c.value;
    EXPECT_EQ(in.remaining(), 1u) << c.value;
  }
}

TEST(PrefixedInt, RejectsTruncatedAndOverflowingInput) {
  struct Case {
    const char* name;
    unsigned n;
    Bytes input;
    HeadersError error;
  };
  // Overflow can come from the final sum, as in 255 + (2^64 - 255), or from the 10th continuation
  // byte. That byte sits at bit 63, so only its lowest bit fits, and it may not announce another
  // byte even when its own bits are zero.
  const Case cases[] = {
      {"empty", 8, {}, HeadersError::UnexpectedEnd},
      {"no continuation", 5, {0x1F}, HeadersError::UnexpectedEnd},
      {"continuation cut", 5, {0x1F, 0x9A}, HeadersError::UnexpectedEnd},
      {"one above 2^64 - 1", 8, {0xFF, 0x81, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       HeadersError::IntegerOverflow},
      {"10th byte above 1", 1, {0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02},
       HeadersError::IntegerOverflow},
      {"10th byte continues", 1, {0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       HeadersError::IntegerOverflow},
  };
  for (const auto& c : cases) {
    Cursor in(c.input);
    auto r = decode_prefix(in, c.n);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(PrefixedInt, EncodingRoundTripsAtEveryWidth) {
  // Many of these sit on either side of a full prefix, such as 30 and 31 for width 5, or 254 and
  // 255 for width 8.
  const std::uint64_t values[] = {0, 1, 6, 7, 14, 15, 30, 31, 62, 63, 126, 127, 128, 254, 255, 256,
                                  1337, 16383, 16384, std::uint64_t{1} << 35, UINT64_MAX - 1, UINT64_MAX};
  for (unsigned n = 1; n <= 8; ++n) {
    // A width of n leaves 8 - n flag bits, so the pattern is masked to fit: for n = 5 it becomes
    // 0xA5 & 7 = 5. Width 8 has no room for flags.
    const auto flags = static_cast<std::uint8_t>(n == 8 ? 0 : 0xA5 & ((1u << (8 - n)) - 1));
    for (std::uint64_t v : values) {
      Bytes out;
      encode_prefix(out, n, flags, v);
      // A value equal to the full prefix already needs a second byte. With n = 5, 30 takes one
      // byte, but 31 is written as the full prefix and a zero continuation.
      EXPECT_EQ(out.size() == 1, v < (1u << n) - 1) << n << " " << v;
      Cursor in(out);
      auto r = decode_prefix(in, n);
      ASSERT_TRUE(r) << n << " " << v;
      EXPECT_EQ(r->value, v);
      EXPECT_EQ(r->flags, flags);
      EXPECT_TRUE(in.empty());
    }
  }
}

// ---- string literals ---------------------------------------------------------

TEST(StringLiteral, DecodesPlainAndHuffmanAndChargesTheDecodedLength) {
  struct Case {
    const char* name;
    // This width includes the Huffman bit, so the length prefix has n - 1 bits. With n = 4, 0xF3
    // ends in 0011: not Huffman, length 3. 0x0E ends in 1110: Huffman, length 6.
    unsigned n;
    Bytes input;
    std::size_t budget;
    std::optional<std::string> text;  // none: FieldSectionTooLarge
    // Compared only when decoding succeeds; the zeros in the failing rows are fillers.
    std::size_t budget_left;
  };
  const Bytes no_cache = from_hex("a8eb 1064 9cbf");
  const Case cases[] = {
      {"plain", 8, cat({{0x05}, bytes_of("hello")}), 100, "hello", 95},
      {"plain, exact budget", 8, cat({{0x05}, bytes_of("hello")}), 5, "hello", 0},
      {"plain, budget short by one", 8, cat({{0x05}, bytes_of("hello")}), 4, std::nullopt, 0},
      {"plain, empty", 8, {0x00}, 0, "", 0},
      {"plain, width 4 with flag bits", 4, cat({{0xF3}, bytes_of("abc")}), 3, "abc", 0},
      {"huffman", 8, cat({{0x86}, no_cache}), 100, "no-cache", 92},
      {"huffman, decoded length is charged", 8, cat({{0x86}, no_cache}), 8, "no-cache", 0},
      {"huffman, budget of coded length only", 8, cat({{0x86}, no_cache}), 7, std::nullopt, 0},
      {"huffman, width 4", 4, cat({{0x0E}, no_cache}), 8, "no-cache", 0},
      {"utf-8", 8, cat({{0x09}, bytes_of("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")}), 9,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0},
  };
  for (const auto& c : cases) {
    Bytes input = c.input;
    // The extra byte proves that decoding stops at the declared length and does not run to the end
    // of the input.
    input.push_back(0x99);
    Cursor in(input);
    std::size_t budget = c.budget;
    auto r = decode_string(in, c.n, budget);
    if (c.text) {
      ASSERT_TRUE(r) << c.name << ": " << debug(r.error());
      EXPECT_EQ(*r, *c.text) << c.name;
      EXPECT_EQ(budget, c.budget_left) << c.name;
      EXPECT_EQ(in.remaining(), 1u) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), HeadersError::FieldSectionTooLarge) << c.name;
    }
  }
}

TEST(StringLiteral, RejectsTruncationBadHuffmanAndBadUtf8) {
  struct Case {
    const char* name;
    Bytes input;
    HeadersError error;
  };
  // The huge length is 127 + (2^63 - 1), which still fits in 64 bits, so it must be reported as
  // missing input and not as overflow. The last case shows that UTF-8 is checked on the text after
  // Huffman decoding, not on the coded bytes.
  const Case cases[] = {
      {"empty", {}, HeadersError::UnexpectedEnd},
      {"length beyond input", cat({{0x05}, bytes_of("hell")}), HeadersError::UnexpectedEnd},
      {"length prefix cut", {0x7F}, HeadersError::UnexpectedEnd},
      {"huge length", {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, HeadersError::UnexpectedEnd},
      {"length overflow", {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, HeadersError::IntegerOverflow},
      {"huffman with 8 bits of padding", from_hex("87 a8eb 1064 9cbf ff"), HeadersError::InvalidHuffman},
      {"huffman with a 0 in the padding", from_hex("86 a8eb 1064 9cbe"), HeadersError::InvalidHuffman},
      {"lone continuation byte", {0x01, 0x80}, HeadersError::InvalidUtf8},
      {"overlong NUL", {0x02, 0xC0, 0x80}, HeadersError::InvalidUtf8},
      {"overlong 3-byte form", {0x03, 0xE0, 0x80, 0xAF}, HeadersError::InvalidUtf8},
      {"surrogate", {0x03, 0xED, 0xA0, 0x80}, HeadersError::InvalidUtf8},
      {"above U+10FFFF", {0x04, 0xF4, 0x90, 0x80, 0x80}, HeadersError::InvalidUtf8},
      {"cut sequence", {0x02, 0xE2, 0x82}, HeadersError::InvalidUtf8},
      {"huffman-coded invalid utf-8", from_hex("83 fffe 6f"), HeadersError::InvalidUtf8},
  };
  for (const auto& c : cases) {
    Cursor in(c.input);
    // Starts from the full allowance, so that running out of budget cannot mask the error under
    // test.
    std::size_t budget = kMaxFieldSectionSize;
    auto r = decode_string(in, 8, budget);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

// ---- Headers map ---------------------------------------------------------------

TEST(Headers, SetReplacesAndNamesAreCaseSensitive) {
  Headers h;
  EXPECT_FALSE(h.get(":path"));
  h.set(":path", "/a");
  h.set(":path", "/b");
  h.set("X-Custom", "1");
  EXPECT_EQ(h.size(), 2u);
  EXPECT_EQ(h.get(":path"), "/b");
  EXPECT_EQ(h.get("X-Custom"), "1");
  EXPECT_FALSE(h.get("x-custom"));
}

// ---- encoding ------------------------------------------------------------------

TEST(HeadersEncode, SingleFieldForms) {
  struct Case {
    std::string_view name, value;
    Bytes expected;
  };
  // A length of 130 does not fit the 7-bit prefix, so it is written as 0x7F 0x03, that is 127 + 3.
  const std::string long_value(130, 'v');
  // Each section opens with two zero bytes, the required insert count and the base. An exact
  // static match is then one index: 0xD9 is the bits 11 and index 25. A match on the name alone
  // uses a 4-bit index, so 83 becomes 0x5F 0x44, or 15 + 68. Other names are spelled out with a
  // 3-bit length: 6 fits in 0x26, while the 9 of ":protocol" becomes 0x27 0x02.
  const Case cases[] = {
      {":status", "200", {0x00, 0x00, 0xD9}},  // static index 25
      {":method", "CONNECT", {0x00, 0x00, 0xCF}},
      {":scheme", "https", {0x00, 0x00, 0xD7}},
      {":path", "/", {0x00, 0x00, 0xC1}},
      {"x-frame-options", "sameorigin", {0x00, 0x00, 0xFF, 0x23}},  // index 98 = 63 + 35
      {":authority", "[::1]:4433", cat({{0x00, 0x00, 0x50, 0x0A}, bytes_of("[::1]:4433")})},
      {"alt-svc", "h3", cat({{0x00, 0x00, 0x5F, 0x44, 0x02}, bytes_of("h3")})},  // index 83
      {":protocol", "webtransport",
       cat({{0x00, 0x00, 0x27, 0x02}, bytes_of(":protocol"), {0x0C}, bytes_of("webtransport")})},
      {"abcdef", "", cat({{0x00, 0x00, 0x26}, bytes_of("abcdef"), {0x00}})},  // name length 6 fits
      {"x", long_value, cat({{0x00, 0x00, 0x21}, bytes_of("x"), {0x7F, 0x03}, bytes_of(long_value)})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(headers({{c.name, c.value}})), c.expected) << c.name;
  }
}

// The field names of an encoded section in wire order (only the forms the
// encoder produces).
std::vector<std::string> line_names(const Bytes& section) {
  std::vector<std::string> names;
  Cursor in(section);
  // Two bytes are the whole section prefix only because the encoder writes both of its integers as
  // zero.
  in.skip(2);
  std::size_t budget = SIZE_MAX;
  while (!in.empty()) {
    const std::uint8_t b = in.peek();
    // Top bits 11 mark a fully indexed static line, which has no value bytes after it.
    if ((b & 0xC0) == 0xC0) {
      names.emplace_back(StaticTable::get(decode_prefix(in, 6)->value)->name);
    } else if ((b & 0xF0) == 0x50) {
      // The name is a static index in the low 4 bits. The value that follows is decoded and
      // dropped, to bring the cursor to the start of the next line.
      names.emplace_back(StaticTable::get(decode_prefix(in, 4)->value)->name);
      (void)decode_string(in, 8, budget);
    } else {
      // The 4 bits read here are the Huffman bit and the 3-bit name length.
      names.push_back(*decode_string(in, 4, budget));
      (void)decode_string(in, 8, budget);
    }
  }
  return names;
}

TEST(HeadersEncode, PseudoHeaderFieldsComeFirst) {
  Headers h = headers({{"user-agent", "t"}, {":method", "CONNECT"}, {"x-a", "1"}, {":path", "/p"},
                       {"origin", "o"}, {":authority", "a"}, {"x-b", "2"}, {":scheme", "https"},
                       {"wt-available-protocols", "\"x\""}, {":protocol", "webtransport"}});
  const auto names = line_names(encode(h));
  ASSERT_EQ(names.size(), h.size());
  // Counts the unbroken run of pseudo-header names at the front. Finding all 5 there, and none in
  // the rest, proves the order whatever the order within each group.
  std::size_t pseudo = 0;
  while (pseudo < names.size() && names[pseudo].starts_with(':')) ++pseudo;
  EXPECT_EQ(pseudo, 5u);
  for (std::size_t i = pseudo; i < names.size(); ++i) EXPECT_FALSE(names[i].starts_with(':')) << names[i];
}

TEST(HeadersEncode, SizeLimitIsCheckedBeforeWriting) {
  // 32 + 1 + value length per line; two lines summing to exactly 16384.
  const std::string a(8000, 'a');
  // This comes to 16384 - 66 - 8000 = 8318, so the two lines cost 8033 and 8351.
  const std::string b(16384 - 2 * 33 - a.size(), 'b');
  Headers exact = headers({{"a", a}, {"b", b}});
  Bytes out;
  ASSERT_TRUE(exact.encode(out));
  auto back = decode(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, exact);

  Headers over = headers({{"a", a}, {"b", b + "b"}});
  // The byte already in the buffer shows that a refused encode leaves the caller's data as it was,
  // with no partial section behind it.
  Bytes untouched = {0x42};
  auto r = over.encode(untouched);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), HeadersError::FieldSectionTooLarge);
  EXPECT_EQ(untouched, Bytes{0x42});
}

TEST(HeadersEncode, RoundTripsThroughTheDecoder) {
  // Mixes exact static matches, static names with other values and literal names, plus an empty
  // name, non-ASCII text and lengths that need continuation bytes.
  Headers h = headers({{":method", "CONNECT"},
                       {":scheme", "https"},
                       {":authority", "example.com:4433"},
                       {":path", "/chat?room=1"},
                       {":protocol", "webtransport"},
                       {":status", "204"},
                       {"cache-control", "no-cache"},
                       {"content-type", "text/html; charset=utf-8"},
                       {"accept", "text/plain"},
                       {"sec-webtransport-http3-draft", "draft02"},
                       {"a-very-long-field-name-that-needs-a-continuation-byte", std::string(300, 'z')},
                       {"", ""},
                       {"caf\xC3\xA9", "\xE2\x82\xAC"}});
  Bytes out = {0xEE};  // encode appends
  ASSERT_TRUE(h.encode(out));
  ASSERT_EQ(out[0], 0xEE);
  // Decoding has to start after the seeded byte, which is not part of the section.
  Cursor in(ByteView(out).subspan(1));
  auto back = Headers::decode(in);
  ASSERT_TRUE(back) << debug(back.error());
  EXPECT_EQ(*back, h);
  EXPECT_TRUE(in.empty());
}

// ---- decoding ------------------------------------------------------------------

TEST(HeadersDecode, AcceptedSections) {
  struct Case {
    const char* name;
    Bytes input;
    Headers expected;
  };
  // The N bit is accepted and leaves no trace in the result: 0x70 is 0x50 with N set, and 0x31 is
  // 0x21 with N set. The section prefix is parsed but its values are unused, so 0xFF 0x10 0xFF
  // 0x10 reads as 255 + 16 and 127 + 16 before the first line.
  const Case cases[] = {
      {"prefix only", {0x00, 0x00}, {}},
      {"static indexed", {0x00, 0x00, 0xD9}, headers({{":status", "200"}})},
      {"static indexed, two-byte index", {0x00, 0x00, 0xFF, 0x23}, headers({{"x-frame-options", "sameorigin"}})},
      {"static name reference, N set", cat({{0x00, 0x00, 0x70, 0x03}, bytes_of("a:1")}),
       headers({{":authority", "a:1"}})},
      {"literal name, N set", cat({{0x00, 0x00, 0x31}, bytes_of("x"), {0x01}, bytes_of("y")}), headers({{"x", "y"}})},
      {"huffman value, static name (RFC 7541 C.4.2)", from_hex("0000 5f15 86a8 eb10 649c bf"),
       headers({{"cache-control", "no-cache"}})},
      {"huffman name and value (RFC 7541 C.4.3)", from_hex("0000 2f01 25a8 49e9 5ba9 7d7f 8925 a849 e95b b8e8 b4bf"),
       headers({{"custom-key", "custom-value"}})},
      // An empty Huffman-coded name, then a name with upper case and a space.
      {"names are not validated", cat({{0x00, 0x00, 0x28, 0x00, 0x23}, bytes_of("X Y"), {0x00}}),
       headers({{"", ""}, {"X Y", ""}})},
      {"a later line replaces an earlier one", {0x00, 0x00, 0xD9, 0xDA, 0xC1}, headers({{":status", "304"}, {":path", "/"}})},
      {"required insert count and base ignored", {0x05, 0x83, 0xD9}, headers({{":status", "200"}})},
      {"multi-byte prefix values", {0xFF, 0x10, 0xFF, 0x10, 0xD9}, headers({{":status", "200"}})},
  };
  for (const auto& c : cases) {
    auto r = decode(c.input);
    ASSERT_TRUE(r) << c.name << ": " << debug(r.error());
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(HeadersDecode, RejectedSections) {
  struct Case {
    const char* name;
    Bytes input;
    HeadersError error;
  };
  // The static table ends at index 98. Both ways of naming 99 must fail: 63 + 36 with the 6-bit
  // prefix and 15 + 84 with the 4-bit one. An insert count that overflows is an error although its
  // value is otherwise ignored, and a bad line fails the section even after a good one.
  const Case cases[] = {
      {"empty", {}, HeadersError::UnexpectedEnd},
      {"one prefix byte", {0x00}, HeadersError::UnexpectedEnd},
      {"insert count overflows", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00},
       HeadersError::IntegerOverflow},
      {"static index 99", {0x00, 0x00, 0xFF, 0x24}, HeadersError::UnknownStaticIndex},
      {"static name index 99", {0x00, 0x00, 0x5F, 0x54, 0x00}, HeadersError::UnknownStaticIndex},
      {"static index cut", {0x00, 0x00, 0xFF}, HeadersError::UnexpectedEnd},
      {"dynamic indexed", {0x00, 0x00, 0x80}, HeadersError::UnsupportedRepresentation},
      {"dynamic name reference", {0x00, 0x00, 0x40, 0x00}, HeadersError::UnsupportedRepresentation},
      {"post-base indexed", {0x00, 0x00, 0x10}, HeadersError::UnsupportedRepresentation},
      {"post-base name reference", {0x00, 0x00, 0x08}, HeadersError::UnsupportedRepresentation},
      {"static line before a dynamic one", {0x00, 0x00, 0xD9, 0x81}, HeadersError::UnsupportedRepresentation},
      {"value missing", {0x00, 0x00, 0x51}, HeadersError::UnexpectedEnd},
      {"value cut", cat({{0x00, 0x00, 0x51, 0x05}, bytes_of("abc")}), HeadersError::UnexpectedEnd},
      {"literal name cut", cat({{0x00, 0x00, 0x23}, bytes_of("ab")}), HeadersError::UnexpectedEnd},
      {"literal name without value", cat({{0x00, 0x00, 0x22}, bytes_of("ab")}), HeadersError::UnexpectedEnd},
      {"bad huffman value", from_hex("0000 5f15 87a8 eb10 649c bfff"), HeadersError::InvalidHuffman},
      {"name not utf-8", {0x00, 0x00, 0x21, 0xFF, 0x00}, HeadersError::InvalidUtf8},
      {"value not utf-8", {0x00, 0x00, 0x51, 0x01, 0xC3}, HeadersError::InvalidUtf8},
  };
  for (const auto& c : cases) {
    auto r = decode(c.input);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(HeadersDecode, BudgetCountsThirtyTwoPerLinePlusNameAndValue) {
  // 512 empty literal lines cost exactly 16384; a 513th is too much.
  Bytes lines = {0x00, 0x00};
  // 0x20 is a literal name of length 0 and 0x00 an empty value, so each line costs just the 32.
  // All of them share one name and collapse into a single map entry, yet every line is charged.
  for (int i = 0; i < 512; ++i) lines.insert(lines.end(), {0x20, 0x00});
  EXPECT_TRUE(decode(lines));
  lines.insert(lines.end(), {0x20, 0x00});
  auto r = decode(lines);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), HeadersError::FieldSectionTooLarge);

  // One literal line leaves exactly what ":status: 200" costs (32 + 7 + 3); one
  // more value byte and the static line's value no longer fits.
  const std::size_t fill = 16384 - 42 - 33;
  // 0x21 announces a one-byte literal name, so this line costs 32 + 1 plus its value.
  Bytes fits = {0x00, 0x00, 0x21, 'x'};
  encode_string(fits, 8, 0, std::string(fill, 'v'));
  fits.push_back(0xD9);
  auto ok = decode(fits);
  ASSERT_TRUE(ok) << debug(ok.error());
  EXPECT_EQ(ok->get(":status"), "200");

  // The filler line now costs 33 + 16310 = 16343, which leaves 41 where the static line needs 42.
  Bytes over = {0x00, 0x00, 0x21, 'x'};
  encode_string(over, 8, 0, std::string(fill + 1, 'v'));
  over.push_back(0xD9);
  auto bad = decode(over);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), HeadersError::FieldSectionTooLarge);

  // A Huffman-coded value is charged its decoded length: 6 coded bytes of
  // "no-cache" (8 decoded) after a filler that leaves room for 7.
  Bytes huff = {0x00, 0x00, 0x21, 'x'};
  // Takes off 33 for the filler line's own overhead, 32 + 13 for the "cache-control" line without
  // its value, and the 7 bytes to be left over.
  encode_string(huff, 8, 0, std::string(16384 - 33 - 32 - 13 - 7, 'v'));
  // 0x5F 0x15 is static name index 15 + 21 = 36, and 0x86 announces 6 Huffman-coded bytes.
  // Charging those 6 would fit into the remaining 7; the 8 decoded ones do not.
  const Bytes tail = from_hex("5f15 86a8 eb10 649c bf");
  huff.insert(huff.end(), tail.begin(), tail.end());
  auto h = decode(huff);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), HeadersError::FieldSectionTooLarge);
}

TEST(HeadersDecode, EveryTruncationFailsCleanlyOrEndsOnALine) {
  Headers h = headers({{":method", "CONNECT"}, {":authority", "example.com"}, {"x-long", std::string(200, 'q')},
                       {"a-name-longer-than-seven", "v"}});
  const Bytes full = encode(h);
  // Stops before the full size, so at least the last byte is missing each time.
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto r = decode(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    // A cut inside the prefix or a line must report missing input and no other error. A cut
    // between lines leaves a valid shorter section, such as the empty one at n = 2, which must
    // then hold fewer fields than the original.
    if (!r) {
      EXPECT_EQ(r.error(), HeadersError::UnexpectedEnd) << n;
    } else {
      EXPECT_LT(r->size(), h.size()) << n;
    }
  }
}

}  // namespace
}  // namespace wt::codec
