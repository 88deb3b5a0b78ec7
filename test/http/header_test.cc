#include <string>

#include <gtest/gtest.h>

#include "http/header_map.h"
#include "http/header_name.h"
#include "http/header_value.h"
#include "http/method.h"

namespace wt::http {
namespace {

HeaderName name(std::string_view text) { return *HeaderName::parse(text); }
HeaderValue value(std::string_view text) { return *HeaderValue::parse(text); }

TEST(HeaderName, Validation) {
  struct Case {
    std::string text;
    const char* folded;  // null: refused
  } cases[] = {
      {"x-custom", "x-custom"},
      {"X-Custom", "x-custom"},
      {"!#$%&'*+-.^_`|~09azAZ", "!#$%&'*+-.^_`|~09azaz"},
      {"", nullptr},
      {"has space", nullptr},
      {":path", nullptr},
      {"a\"b", nullptr},
      {"tab\t", nullptr},
      {"caf\xc3\xa9", nullptr},
      {"(x)", nullptr},
      {std::string(65535, 'a'), ""},
      {std::string(65536, 'a'), nullptr},
  };
  for (const auto& c : cases) {
    auto r = HeaderName::parse(c.text);
    if (!c.folded) {
      EXPECT_FALSE(r) << c.text;
      continue;
    }
    ASSERT_TRUE(r) << c.text;
    if (*c.folded) {
      EXPECT_EQ(r->text(), c.folded);
    }
  }
  EXPECT_EQ(HeaderName::parse("").error().text(), "invalid http header name");
}

TEST(HeaderValue, Validation) {
  struct Case {
    std::string bytes;
    bool ok;
  } cases[] = {
      {"", true},
      {"plain text", true},
      {"tab\tinside", true},
      {"\x80\xff obs-text", true},
      {" ~", true},
      {std::string("nul\0", 4), false},
      {"line\nfeed", false},
      {"cr\r", false},
      {"\x1f", false},
      {"del\x7f", false},
  };
  for (const auto& c : cases) {
    auto r = HeaderValue::parse(c.bytes);
    EXPECT_EQ(r.ok(), c.ok) << c.bytes;
    if (r) {
      EXPECT_EQ(r->text(), c.bytes);
    }
  }
  EXPECT_TRUE(value("a\tb ~").is_ascii());
  EXPECT_FALSE(value("\x80").is_ascii());
  EXPECT_EQ(HeaderValue::parse("\x7f").error().text(), "invalid http header value");
}

TEST(HeaderMap, KeepsEveryValueInInsertionOrder) {
  HeaderMap map;
  map.append(name("b"), value("1"));
  map.append(name("A"), value("2"));
  map.append(name("b"), value("3"));
  map.append(name("a"), value("4"));

  std::vector<std::string> seen;
  for (const auto& [n, v] : map) seen.push_back(std::string(n.text()) + "=" + std::string(v.text()));
  EXPECT_EQ(seen, (std::vector<std::string>{"b=1", "a=2", "b=3", "a=4"}));

  auto all = map.get_all("A");  // lookups ignore case
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->text(), "2");
  EXPECT_EQ(all[1]->text(), "4");
  EXPECT_EQ(map.get("B")->text(), "1");
  EXPECT_EQ(map.get("c"), nullptr);
  EXPECT_TRUE(map.get_all("c").empty());
}

TEST(HeaderMap, SetAndRemove) {
  HeaderMap map;
  map.append(name("a"), value("1"));
  map.append(name("b"), value("2"));
  map.append(name("a"), value("3"));
  map.set(name("a"), value("x"));
  map.set(name("c"), value("y"));
  std::vector<std::string> seen;
  for (const auto& [n, v] : map) seen.push_back(std::string(n.text()) + "=" + std::string(v.text()));
  EXPECT_EQ(seen, (std::vector<std::string>{"a=x", "b=2", "c=y"}));

  EXPECT_EQ(map.remove("B"), 1u);
  EXPECT_EQ(map.remove("b"), 0u);
  EXPECT_EQ(map.size(), 2u);
}

TEST(HeaderMap, DebugForm) {
  HeaderMap map;
  map.append(name("x-a"), value("q\"\x80"));
  std::ostringstream os;
  os << map;
  EXPECT_EQ(os.str(), "{\"x-a\": \"q\\\"\\x80\"}");
}

// Logs show the debug form: credentials never appear in it.
TEST(HeaderMap, DebugFormRedactsCredentials) {
  HeaderMap map;
  map.append(name("authorization"), value("Bearer s3cret"));
  map.append(name("Cookie"), value("id=s3cret"));
  map.append(name("x-b"), value("1"));
  std::ostringstream os;
  os << map;
  EXPECT_EQ(os.str(), "{\"authorization\": <redacted>, \"cookie\": <redacted>, \"x-b\": \"1\"}");
}

TEST(Method, Validation) {
  EXPECT_EQ(Method::parse("CONNECT")->text(), "CONNECT");
  EXPECT_EQ(*Method::parse("CONNECT"), Method::connect());
  EXPECT_NE(*Method::parse("connect"), Method::connect());  // methods are case-sensitive
  EXPECT_TRUE(Method::parse("X-CUSTOM_1!"));
  for (std::string_view bad : {"", "GE T", "GET\r", "G(ET)", "\xc3\x89"}) {
    EXPECT_FALSE(Method::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace wt::http
