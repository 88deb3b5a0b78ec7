// Runs the structured-field-tests suite: every parsing case of the top-level
// files and every case of serialisation-tests/.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sfv/parse.h"
#include "sfv/serialize.h"

namespace wt::sfv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The suite's binary values are base32 (RFC 4648, section 6).
std::optional<Bytes> decode_base32(std::string_view text) {
  // Each character adds five bits at the low end of acc, and a byte is taken out once eight are
  // waiting. "AE" adds 0 and 4: ten bits, of which the top eight give 0x01 and two stay behind. At
  // most 12 bits matter at a time, so older ones may shift out of acc, and the cast drops those
  // above the byte.
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    // Padding ends the input: what follows is not looked at, and leftover bits are dropped.
    if (c == '=') break;
    // A to Z map to 0..25 and 2 to 7 to 26..31. Anything else, lower case included, makes the
    // whole text invalid.
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= '2' && c <= '7' ? c - '2' + 26 : -1;
    if (v < 0) return std::nullopt;
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

// Conversions from the suite's JSON form. None means the value uses a type
// this RFC 8941 codec does not have (dates, display strings).
std::optional<BareItem> to_bare(const json& j) {
  if (j.is_boolean()) return BareItem{j.get<bool>()};
  // JSON keeps 1 and 1.0 apart, and so do these two checks: the first becomes an Integer, the
  // second a Decimal.
  if (j.is_number_integer()) return BareItem{j.get<std::int64_t>()};
  if (j.is_number_float()) return BareItem{Decimal{j.get<double>()}};
  if (j.is_string()) return BareItem{j.get<std::string>()};
  const std::string type = j.at("__type");
  if (type == "token") return BareItem{Token{j.at("value")}};
  if (type == "binary") {
    auto bytes = decode_base32(j.at("value").get<std::string>());
    // Invalid base32 falls through to none, just like an unsupported type.
    if (bytes) return BareItem{*bytes};
  }
  return std::nullopt;
}

// Parameters come as an array of [key, value] pairs, which keeps their order. One value that
// cannot be converted makes the whole set none.
std::optional<Parameters> to_params(const json& j) {
  Parameters params;
  for (const json& p : j) {
    auto bare = to_bare(p.at(1));
    if (!bare) return std::nullopt;
    params.set(p.at(0), *bare);
  }
  return params;
}

std::optional<Item> to_item(const json& j) {
  auto bare = to_bare(j.at(0));
  auto params = to_params(j.at(1));
  if (!bare || !params) return std::nullopt;
  return Item{*bare, *params};
}

// A member is [value, parameters]. An array in the first place means an inner list, as in [[[1,
// []]], []]; [1, []] is a plain item. Tokens and binary values are JSON objects, so they take the
// item path.
std::optional<ListMember> to_member(const json& j) {
  if (!j.at(0).is_array()) {
    auto item = to_item(j);
    if (!item) return std::nullopt;
    return ListMember{*item};
  }
  InnerList inner;
  for (const json& i : j.at(0)) {
    auto item = to_item(i);
    if (!item) return std::nullopt;
    inner.items.push_back(*item);
  }
  auto params = to_params(j.at(1));
  if (!params) return std::nullopt;
  inner.params = *params;
  return ListMember{inner};
}

// An empty array gives an empty list, which is a value and differs from none.
std::optional<List> to_list(const json& j) {
  List list;
  for (const json& m : j) {
    auto member = to_member(m);
    if (!member) return std::nullopt;
    list.push_back(*member);
  }
  return list;
}

std::optional<Dictionary> to_dictionary(const json& j) {
  Dictionary dict;
  for (const json& e : j) {
    auto member = to_member(e.at(1));
    if (!member) return std::nullopt;
    dict.set(e.at(0), *member);
  }
  return dict;
}

// Joins field lines the way HTTP combines repeated fields: ["a", "b"] becomes "a, b". No separator
// is written while the result is still empty, so an empty first line leaves no leading comma.
std::string join(const json& lines) {
  std::string out;
  for (const json& line : lines) {
    if (!out.empty()) out += ", ";
    out += line.get<std::string>();
  }
  return out;
}

// The outcome of one case: empty when it passed, else why not.
struct Outcome {
  std::string failure;
};

// Parses `text` as `header_type`, and compares with `expected` and the serialization.
template <class T>
Outcome check_parse(const Result<T, ParseError>& parsed, const json& test,
                    const std::optional<T>& expected) {
  // No expected value also means the text must be rejected. This covers the types to_bare() cannot
  // convert: input such as a date has to fail in this codec.
  const bool must_fail = test.value("must_fail", false) || !expected;
  const bool can_fail = test.value("can_fail", false);
  if (must_fail) return {parsed ? "parsed, but must fail" : ""};
  // With can_fail a parse error passes, but a successful parse still has to yield the right value
  // and text.
  if (!parsed) return {can_fail ? "" : "parse failed: " + std::string(parsed.error().text())};
  if (!(*parsed == *expected)) return {"parsed to a different value"};
  auto text = serialize(*parsed);
  if (!text) return {"serialization failed: " + std::string(text.error().text())};
  // A case without "canonical" has input that is already canonical, so it must serialize back to
  // its raw text.
  std::string canonical = join(test.contains("canonical") ? test["canonical"] : test["raw"]);
  if (*text != canonical) return {"serialized as [" + *text + "], expected [" + canonical + "]"};
  return {};
}

Outcome run_parse_case(const json& test) {
  const std::string type = test.at("header_type");
  const std::string raw = join(test.at("raw"));
  const json expected = test.value("expected", json());
  // The null check matters: at() in to_item() throws on null, and to_list() would turn null into
  // an empty list, a valid value instead of none.
  const bool has_expected = !expected.is_null();
  if (type == "item") {
    return check_parse(parse_item(raw), test, has_expected ? to_item(expected) : std::nullopt);
  }
  if (type == "list") {
    return check_parse(parse_list(raw), test, has_expected ? to_list(expected) : std::nullopt);
  }
  return check_parse(parse_dictionary(raw), test,
                     has_expected ? to_dictionary(expected) : std::nullopt);
}

template <class T>
Outcome check_serialize(const std::optional<T>& value, const json& test) {
  // Unlike in check_parse(), none is a failure here: there is no value to hand to the serializer,
  // so nothing would be tested.
  if (!value) return {"test value not representable"};
  auto text = serialize(*value);
  // This comes before "canonical" is read, because at() throws for a case that lacks it.
  if (test.value("must_fail", false)) return {text ? "serialized as [" + *text + "], must fail" : ""};
  if (!text) return {"serialization failed: " + std::string(text.error().text())};
  std::string canonical = join(test.at("canonical"));
  if (*text != canonical) return {"serialized as [" + *text + "], expected [" + canonical + "]"};
  return {};
}

Outcome run_serialize_case(const json& test) {
  const std::string type = test.at("header_type");
  const json& expected = test.at("expected");
  if (type == "item") return check_serialize(to_item(expected), test);
  if (type == "list") return check_serialize(to_list(expected), test);
  return check_serialize(to_dictionary(expected), test);
}

// The search does not descend into subdirectories, so the parsing run does not pick up
// serialisation-tests/. Directory order is unspecified; sorting keeps the order of reports stable.
std::vector<fs::path> json_files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(SfvConformance, AllCasesPass) {
  const fs::path dir = fs::path(WT_TESTDATA_DIR) / "structured-field-tests";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no structured-field-tests in " << dir;

  std::size_t passed = 0, total = 0;
  // Both runs share the counters. ADD_FAILURE is not fatal, so one bad case does not hide those
  // after it.
  auto run_file = [&](const fs::path& file, Outcome (*run)(const json&)) {
    std::ifstream in(file);
    const json tests = json::parse(in);
    for (const json& test : tests) {
      ++total;
      Outcome outcome = run(test);
      if (outcome.failure.empty()) {
        ++passed;
      } else {
        ADD_FAILURE() << file.filename().string() << ": " << test.value("name", "?") << ": "
                      << outcome.failure;
      }
    }
  };
  for (const fs::path& file : json_files(dir)) run_file(file, run_parse_case);
  for (const fs::path& file : json_files(dir / "serialisation-tests")) run_file(file, run_serialize_case);

  std::cout << "structured-field-tests: " << passed << " of " << total << " passed\n";
  // Without this, a directory with no cases would pass as 0 of 0.
  EXPECT_GT(total, 0u);
  EXPECT_EQ(passed, total);
}

}  // namespace
}  // namespace wt::sfv
