#include "url/punycode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace wt::url {
namespace {

// RFC 3492 section 7.1, samples (A), (B) and (L), and common labels.
TEST(Punycode, KnownEncodings) {
  struct Case {
    std::u32string decoded;
    std::string encoded;
  };
  const std::vector<Case> cases = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"b\u00FCcher", "bcher-kva"},
      {U"\u00DF", "zca"},
      {U"-\u00FC", "--eha"},
      {U"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(punycode_encode(c.decoded), c.encoded);
    EXPECT_EQ(punycode_decode(c.encoded), c.decoded) << c.encoded;
  }
}

TEST(Punycode, DecodeRejectsMalformedInput) {
  for (const char* bad : {
           "ls8h=",          // '=' is no digit
           "te\xC5\xA1la-x",  // non-ASCII before the delimiter
           "\xC5\xA1",        // non-ASCII digit
           "99999999999",    // overflow
           "zz",             // number cut short
           "-a",             // the only '-' is no delimiter and no digit
       }) {
    EXPECT_FALSE(punycode_decode(bad).has_value()) << bad;
  }
  // One complete delta: U+0080, the first non-basic code point.
  EXPECT_EQ(punycode_decode("a"), std::u32string(1, U'\u0080'));
  // Digits are case-insensitive; basic code points keep their case.
  EXPECT_EQ(punycode_decode("BCHER-KVA"), U"B\u00FCCHER");
}

// The straightforward RFC 3492 encoder (one pass over the input per code
// point), against which the tree-based one is checked.
std::string reference_encode(const std::u32string& input) {
  const std::uint64_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
  };
  auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out.push_back(static_cast<char>(c));
  const std::uint64_t b = out.size();
  if (b > 0) out.push_back('-');
  std::uint64_t n = 0x80, delta = 0, bias = 72, h = b;
  while (h < input.size()) {
    std::uint64_t m = UINT64_MAX;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n) ++delta;
      if (c == n) {
        std::uint64_t q = delta;
        for (std::uint64_t k = base;; k += base) {
          const std::uint64_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
          if (q < t) break;
          out.push_back(digit(t + (q - t) % (base - t)));
          q = (q - t) / (base - t);
        }
        out.push_back(digit(q));
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

TEST(Punycode, MatchesReferenceOnRandomLabels) {
  std::mt19937 random(7);
  // Few distinct code points, so that repeats and ordering both matter.
  const std::u32string alphabet = U"ab-9\u00E9\u00FC\u0438\u4E2D\u4E2E\U0001F600";
  for (int round = 0; round < 500; ++round) {
    std::u32string label;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) label.push_back(alphabet[random() % alphabet.size()]);
    const std::string expected = reference_encode(label);
    ASSERT_EQ(punycode_encode(label), expected) << round;
    ASSERT_EQ(punycode_decode(expected), label) << expected;
  }
}

}  // namespace
}  // namespace wt::url
