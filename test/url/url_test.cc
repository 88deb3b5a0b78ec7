#include "url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wt::url {
namespace {

using Kind = ParseError::Kind;

Url parse_ok(std::string_view input, const Url* base = nullptr) {
  auto url = Url::parse(input, base);
  EXPECT_TRUE(url.ok()) << input << ": " << (url ? "" : url.error().text());
  return url ? *url : *Url::parse("invalid:");
}

// These texts reach scripts as the rejection messages of connect.
TEST(UrlErrors, EveryKindHasItsText) {
  const std::vector<std::pair<Kind, std::string>> texts = {
      {Kind::EmptyHost, "empty host"},
      {Kind::IdnaError, "invalid international domain name"},
      {Kind::InvalidPort, "invalid port number"},
      {Kind::InvalidIpv4Address, "invalid IPv4 address"},
      {Kind::InvalidIpv6Address, "invalid IPv6 address"},
      {Kind::InvalidDomainCharacter, "invalid domain character"},
      {Kind::RelativeUrlWithoutBase, "relative URL without a base"},
      {Kind::RelativeUrlWithCannotBeABaseBase, "relative URL with a cannot-be-a-base base"},
      {Kind::SetHostOnCannotBeABaseUrl, "a cannot-be-a-base URL doesn\xE2\x80\x99t have a host to set"},
      {Kind::Overflow, "URLs more than 4 GB are not supported"},
  };
  for (const auto& [kind, text] : texts) EXPECT_EQ(ParseError(kind).text(), text);
}

TEST(UrlErrors, EachFailureHasTheFittingKind) {
  struct Case {
    const char* input;
    const char* base;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"https://", nullptr, Kind::EmptyHost},
      {"https://user@/x", nullptr, Kind::EmptyHost},
      {"https://:443/", nullptr, Kind::EmptyHost},
      {"https://\xEF\xBF\xBD.com/", nullptr, Kind::IdnaError},            // U+FFFD
      {"https://xn--a.\xC3\x9F/", nullptr, Kind::IdnaError},              // bad A-label beside a U-label
      {"https://%C2%AD/", nullptr, Kind::EmptyHost},                      // maps to nothing
      {"https://example.com:65536/", nullptr, Kind::InvalidPort},
      {"https://example.com:44a/", nullptr, Kind::InvalidPort},
      {"https://1.2.3.256/", nullptr, Kind::InvalidIpv4Address},
      {"https://0x100000000/", nullptr, Kind::InvalidIpv4Address},
      {"https://1.2.3.4.5/", nullptr, Kind::InvalidIpv4Address},
      {"https://[::1/", nullptr, Kind::InvalidIpv6Address},
      {"https://[1:2:3]/", nullptr, Kind::InvalidIpv6Address},
      {"https://[::1]x/", nullptr, Kind::InvalidIpv6Address},
      {"https://exa mple.com/", nullptr, Kind::InvalidDomainCharacter},
      {"https://a%00b/", nullptr, Kind::InvalidDomainCharacter},
      {"https://\xC3\xBC%00/", nullptr, Kind::InvalidDomainCharacter},   // NUL beside non-ASCII
      {"https://a%25b/", nullptr, Kind::InvalidDomainCharacter},
      {"foo://a b/", nullptr, Kind::InvalidDomainCharacter},              // opaque host
      {"example.com/chat", nullptr, Kind::RelativeUrlWithoutBase},
      {"", nullptr, Kind::RelativeUrlWithoutBase},
      {"chat", "mailto:someone", Kind::RelativeUrlWithCannotBeABaseBase},
  };
  for (const auto& c : cases) {
    std::optional<Url> base;
    if (c.base) base = parse_ok(c.base);
    auto url = Url::parse(c.input, base ? &*base : nullptr);
    ASSERT_FALSE(url.ok()) << c.input << " gave " << url->href();
    EXPECT_EQ(url.error().kind, c.kind) << c.input << ": " << url.error().text();
  }
}

// What the CONNECT request is built from: ":authority" and ":path".
TEST(UrlAccessors, AuthorityDropsTheDefaultPort) {
  Url url = parse_ok("https://user:pa%20ss@Example.COM:443/chat?room=1#top");
  EXPECT_EQ(url.authority(), "user:pa%20ss@example.com");
  EXPECT_EQ(url.port_number(), std::nullopt);
  EXPECT_EQ(url.port(), "");
  EXPECT_EQ(url.path(), "/chat");
  EXPECT_EQ(url.query(), "room=1");
  EXPECT_EQ(url.fragment(), "top");

  Url other = parse_ok("https://example.com:4433");
  EXPECT_EQ(other.authority(), "example.com:4433");
  EXPECT_EQ(other.port_number(), 4433);
  EXPECT_EQ(other.path(), "/");
  EXPECT_EQ(other.known_default_port(), 443);
  EXPECT_EQ(other.origin(), "https://example.com:4433");

  // Userinfo with an empty password keeps no ':'.
  EXPECT_EQ(parse_ok("https://user:@h/").authority(), "user@h");
  // An http URL keeps 443, which is not its default port.
  EXPECT_EQ(parse_ok("http://h:443/").authority(), "h:443");
  EXPECT_EQ(parse_ok("http://h:80/").port_number(), std::nullopt);
}

TEST(UrlAccessors, QueryAndFragmentTellEmptyFromAbsent) {
  Url empty = parse_ok("https://h/p?#");
  EXPECT_EQ(empty.query(), std::optional<std::string>(""));
  EXPECT_EQ(empty.fragment(), std::optional<std::string>(""));
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.hash(), "");
  EXPECT_EQ(empty.href(), "https://h/p?#");

  Url absent = parse_ok("https://h/p");
  EXPECT_EQ(absent.query(), std::nullopt);
  EXPECT_EQ(absent.fragment(), std::nullopt);
}

TEST(UrlAccessors, HostKindsAndTheirText) {
  struct Case {
    const char* input;
    HostKind kind;
    const char* hostname;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"https://[::1]:4433/", HostKind::Ipv6, "[::1]", "::1"},
      {"https://[0:0:0:0:0:FFFF:7F00:1]/", HostKind::Ipv6, "[::ffff:7f00:1]", "::ffff:7f00:1"},
      {"https://127.1:4433/", HostKind::Ipv4, "127.0.0.1", "127.0.0.1"},
      {"https://0x7f.0.0.1/", HostKind::Ipv4, "127.0.0.1", "127.0.0.1"},
      {"https://B\xC3\xBC" "cher.de/", HostKind::Domain, "xn--bcher-kva.de", "xn--bcher-kva.de"},
      {"https://LocalHost/", HostKind::Domain, "localhost", "localhost"},
      {"moq://relay.example:7/", HostKind::Opaque, "relay.example", "relay.example"},
      {"moq:///x", HostKind::Empty, "", ""},
      {"file:///etc/hosts", HostKind::Empty, "", ""},
      {"mailto:someone@example.com", HostKind::None, "", ""},
  };
  for (const auto& c : cases) {
    Url url = parse_ok(c.input);
    EXPECT_EQ(url.host_kind(), c.kind) << c.input;
    EXPECT_EQ(url.hostname(), c.hostname) << c.input;
    EXPECT_EQ(url.host_text(), c.text) << c.input;
  }
  EXPECT_EQ(parse_ok("https://127.0.0.1/").ipv4_address(), 0x7F000001u);
  EXPECT_EQ(parse_ok("https://[::1]/").ipv6_address(), (Ipv6Address{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(parse_ok("https://[::1]/").ipv4_address(), std::nullopt);
}

TEST(UrlAccessors, SchemeFacts) {
  Url https = parse_ok("HTTPS://h/");
  EXPECT_EQ(https.scheme(), "https");
  EXPECT_EQ(https.protocol(), "https:");
  EXPECT_TRUE(https.is_special());
  Url custom = parse_ok("web+demo:/.//not-a-host/");
  EXPECT_FALSE(custom.is_special());
  EXPECT_EQ(custom.known_default_port(), std::nullopt);
  EXPECT_EQ(custom.host_kind(), HostKind::None);
  EXPECT_EQ(custom.pathname(), "//not-a-host/");
  EXPECT_EQ(custom.origin(), "null");
  EXPECT_TRUE(parse_ok("data:,x").has_opaque_path());
}

// How the server rebuilds the URL of a CONNECT request from its fields.
TEST(UrlParse, RebuildsFromAuthorityAndPath) {
  Url url = parse_ok("https://" + std::string("example.com:443") + "/chat?x=%20#");
  EXPECT_EQ(url.href(), "https://example.com/chat?x=%20#");
  Url relative = parse_ok("../b?q", &url);
  EXPECT_EQ(relative.href(), "https://example.com/b?q");
}

// Input bytes that are no UTF-8 read as U+FFFD, as a script's string would.
TEST(UrlParse, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(parse_ok("https://h/\xFF\xC3").pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(parse_ok("https://h/?\xE2\x82").query(), "%EF%BF%BD");
}

TEST(UrlParse, EqualityIsBySerialization) {
  EXPECT_EQ(parse_ok("HTTPS://EXAMPLE.com:443"), parse_ok("https://example.com/"));
  EXPECT_FALSE(parse_ok("https://example.com/") == parse_ok("https://example.com/#"));
}

}  // namespace
}  // namespace wt::url
