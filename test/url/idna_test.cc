// Domain to ASCII where libidn2's IDNA2008 rules differ from the URL
// Standard's UTS #46 settings (see src/url/idna.cc).
#include "url/idna.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wt::url {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(DomainToAscii, AcceptsWhatOnlyIdna2008Refuses) {
  struct Case {
    std::string input;
    std::string output;
  };
  const std::vector<Case> cases = {
      // CheckHyphens=false, in non-ASCII labels.
      {"\xC3\xBC-.example", "xn----dha.example"},
      {"-\xC3\xBC.example", "xn----eha.example"},
      {"\xC3\xBC" "b--c.example", "xn--b--c-zra.example"},
      {"\xD8\xA8\xD8\xA8--\xD8\xA8.example", "xn-----etdac.example"},  // RTL, "--" inside
      // ASCII labels of a non-ASCII domain keep their hyphens too.
      {"-x.ab--c.\xC3\x9F", "-x.ab--c.xn--zca"},
      // VerifyDnsLength=false: an A-label beyond 63 octets.
      {"\xC3\xA4" + std::string(70, 'A'), "xn--" + std::string(70, 'a') + "-41f"},
      {repeat("\xE4\xB8\xAD\xE6\x96\x87", 20), "xn--fiqaaaaaaaaaaaaaaaaaaa3366jbabbbbbbbbbbbbbbbbbb"},
      // Full stops of other scripts separate labels; an empty label stays.
      {"B\xC3\xBC" "cher\xE3\x80\x82" "de\xEF\xBC\x8E\xEF\xBD\xA1x", "xn--bcher-kva.de..x"},
      // A valid A-label beside a U-label.
      {"xn--zca.\xC3\x9F", "xn--zca.xn--zca"},
  };
  for (const auto& c : cases) {
    auto ascii = domain_to_ascii(c.input);
    ASSERT_TRUE(ascii.ok()) << c.input << ": " << ascii.error().text();
    EXPECT_EQ(*ascii, c.output) << c.input;
  }
}

TEST(DomainToAscii, KeepsTheRulesTheHyphenRetrySkips) {
  for (const std::string input : {
           "-\xD8\xA8.example",           // bidi: an RTL label may not start with '-'
           "\xD8\xA8-.example",           // ... nor end with it
           "\xEF\xBD\x98n--\xC3\xBC.com",  // fullwidth x: maps to "xn--" + non-ASCII
           "xn--xn---yna.\xC3\xBC",       // an A-label whose U-label reads "xn--"
           "xn--a.\xC3\x9F",               // an A-label that is no valid label
           "\xE2\x80\x8D-x.\xC3\xBC",      // CheckJoiners: ZWJ without a virama
       }) {
    auto ascii = domain_to_ascii(input);
    EXPECT_FALSE(ascii.ok()) << input << " gave " << *ascii;
    if (!ascii.ok()) {
      EXPECT_EQ(ascii.error().kind, ParseError::Kind::IdnaError) << input;
    }
  }
}

TEST(DomainToAscii, AsciiDomainsAreOnlyLowerCased) {
  EXPECT_EQ(domain_to_ascii("XN--A.Example").value_or(""), "xn--a.example");
  EXPECT_EQ(domain_to_ascii("-x.ab--c").value_or(""), "-x.ab--c");
  auto forbidden = domain_to_ascii("a<b");
  ASSERT_FALSE(forbidden.ok());
  EXPECT_EQ(forbidden.error().kind, ParseError::Kind::InvalidDomainCharacter);
}

}  // namespace
}  // namespace wt::url
