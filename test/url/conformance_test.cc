// The URL Standard's conformance data (web-platform-tests url/resources):
// every entry of urltestdata.json and toascii.json, run through Url::parse.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace wt::url {
namespace {

using nlohmann::json;

std::optional<json> load(const std::string& name) {
  std::ifstream in(std::string(WT_TESTDATA_DIR) + "/wpt-url/" + name);
  if (!in) return std::nullopt;
  return json::parse(in);
}

// Entries that fail for a reason outside this parser, keyed by input, with the
// reason. A known failure that starts to pass is reported, so the list stays
// true. Both reasons lie in libidn2 2.3.3, which does the Unicode part of
// domain to ASCII (see src/url/idna.cc).
const std::map<std::string, std::string>& known_failures() {
  static const std::string kIdna2008 =
      "UTS #46 keeps this symbol or punctuation (status valid, NV8), but libidn2 also applies "
      "IDNA2008, which disallows it";
  static const std::string kNewerUnicode =
      "the data follows a newer UTS #46 mapping table than libidn2 2.3.3's for this code point";
  static const std::map<std::string, std::string> list = {
      // urltestdata.json: U+2603 SNOWMAN
      {"ftp://%e2%98%83", kIdna2008},
      {"https://%e2%98%83", kIdna2008},
      // toascii.json: U+2020 DAGGER, U+2027 HYPHENATION POINT, U+2665 BLACK HEART SUIT
      {"a\u2020--", kIdna2008},
      {"-\u2020", kIdna2008},
      {"x01234567890123456789012345678901234567890123456789012345678901\u2020", kIdna2008},
      {"www.lookout\u2027net", kIdna2008},
      {"\u2665.net", kIdna2008},
      // toascii.json: now ignored (U+180E, U+206B), or now mapped instead of
      // disallowed (U+04C0, U+2F868, U+2183) or mapped to "ss" (U+1E9E)
      {"look\u180Eout.net", kNewerUnicode},
      {"look\u206Bout.net", kNewerUnicode},
      {"\u04C0.com", kNewerUnicode},
      {"\U0002F868.com", kNewerUnicode},
      {"\u2183.com", kNewerUnicode},
      {"\u1E9E.com", kNewerUnicode},
      {"\u1E9E.foo.com", kNewerUnicode},
  };
  return list;
}

struct Tally {
  int passed = 0;
  int failed = 0;
  int known = 0;
  int known_now_passing = 0;

  // Records one entry's outcome; `problems` empty means it passed.
  void record(const std::string& file, const std::string& input, const std::vector<std::string>& problems) {
    const auto& known_list = known_failures();
    const bool is_known = known_list.count(input) > 0;
    if (problems.empty()) {
      if (is_known) {
        ++known_now_passing;
        ADD_FAILURE() << file << ": known failure now passes, remove it from the list: " << json(input).dump();
      }
      ++passed;
      return;
    }
    if (is_known) {
      ++known;
      return;
    }
    ++failed;
    std::string all;
    for (const auto& p : problems) all += "\n  " + p;
    ADD_FAILURE() << file << ": " << json(input).dump() << all;
  }

  void print(const std::string& file) const {
    std::printf("%s: %d of %d entries pass, %d known failures\n", file.c_str(), passed,
                passed + failed + known, known);
  }
};

std::string field(const Url& url, const std::string& name) {
  if (name == "href") return url.href();
  if (name == "protocol") return url.protocol();
  if (name == "username") return url.username();
  if (name == "password") return url.password();
  if (name == "host") return url.host();
  if (name == "hostname") return url.hostname();
  if (name == "port") return url.port();
  if (name == "pathname") return url.pathname();
  if (name == "search") return url.search();
  if (name == "hash") return url.hash();
  if (name == "origin") return url.origin();
  return "<no such field>";
}

// What is wrong with parsing one urltestdata.json entry; empty when nothing.
std::vector<std::string> check_entry(const json& entry) {
  const std::string input = entry.at("input").get<std::string>();
  const bool expect_failure = entry.value("failure", false);
  std::optional<Url> base;
  if (entry.contains("base") && !entry.at("base").is_null()) {
    auto parsed_base = Url::parse(entry.at("base").get<std::string>());
    if (!parsed_base) {
      if (expect_failure) return {};
      return {"base does not parse: " + std::string(parsed_base.error().text())};
    }
    base = *parsed_base;
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (expect_failure) {
    if (url) return {"expected failure, got " + url->href()};
    return {};
  }
  if (!url) return {"unexpected failure: " + std::string(url.error().text())};
  std::vector<std::string> problems;
  for (const char* name :
       {"href", "protocol", "username", "password", "host", "hostname", "port", "pathname", "search", "hash", "origin"}) {
    if (!entry.contains(name)) continue;
    const std::string expected = entry.at(name).get<std::string>();
    const std::string actual = field(*url, name);
    if (expected != actual) problems.push_back(std::string(name) + ": expected " + json(expected).dump() + ", got " + json(actual).dump());
  }
  return problems;
}

TEST(UrlConformance, UrlTestData) {
  auto data = load("urltestdata.json");
  if (!data) GTEST_SKIP() << "no " WT_TESTDATA_DIR "/wpt-url/urltestdata.json";
  Tally tally;
  for (const json& entry : *data) {
    if (!entry.is_object()) continue;  // comments
    tally.record("urltestdata.json", entry.at("input").get<std::string>(), check_entry(entry));
  }
  tally.print("urltestdata.json");
  EXPECT_GT(tally.passed, 0);
}

// The host of "https://<input>/x" must be the expected output, or the URL must
// fail to parse when the output is null.
std::vector<std::string> check_host(const json& entry) {
  const std::string input = entry.at("input").get<std::string>();
  auto url = Url::parse("https://" + input + "/x");
  const json& output = entry.at("output");
  if (output.is_null()) {
    if (url) return {"expected failure, got host " + json(url->host()).dump()};
    return {};
  }
  if (!url) return {"unexpected failure: " + std::string(url.error().text())};
  const std::string expected = output.get<std::string>();
  if (url->host() != expected) return {"host: expected " + json(expected).dump() + ", got " + json(url->host()).dump()};
  if (url->pathname() != "/x") return {"pathname: got " + json(url->pathname()).dump()};
  return {};
}

TEST(UrlConformance, ToAscii) {
  auto data = load("toascii.json");
  if (!data) GTEST_SKIP() << "no " WT_TESTDATA_DIR "/wpt-url/toascii.json";
  Tally tally;
  for (const json& entry : *data) {
    if (!entry.is_object()) continue;
    tally.record("toascii.json", entry.at("input").get<std::string>(), check_host(entry));
  }
  tally.print("toascii.json");
  EXPECT_GT(tally.passed, 0);
}

}  // namespace
}  // namespace wt::url
