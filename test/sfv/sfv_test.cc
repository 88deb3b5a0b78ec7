// What the conformance suite does not pin down: which error kind a failure
// reports, serializer failures on values built in code, and the shapes the
// CONNECT exchange relies on.
#include <gtest/gtest.h>

#include "sfv/parse.h"
#include "sfv/serialize.h"

namespace wt::sfv {
namespace {

using PK = ParseError::Kind;
using SK = SerializeError::Kind;

// Several rows sit just past a limit: 16 integer digits, 13 digits before the decimal point, four
// after it. The "\\n" row holds a backslash and the letter n, an escape that strings do not have.
// Dates (@) and display strings (%) are not RFC 8941 types, so their first character is already
// unexpected. In "a b" the token parses and the rest is left over.
TEST(SfvParse, ErrorKinds) {
  struct Case {
    std::string_view text;
    PK kind;
  } cases[] = {
      {"\"abc", PK::InvalidString},          {"\"a\\nb\"", PK::InvalidString},
      {"\"a\x01\"", PK::InvalidString},       {"\"\xc3\xa9\"", PK::InvalidString},
      {"1234567890123456", PK::InvalidInteger}, {"-", PK::InvalidInteger},
      {"1234567890123.5", PK::InvalidDecimal}, {"1.2345", PK::InvalidDecimal},
      {"1.", PK::InvalidDecimal},             {":aGk", PK::InvalidByteSequence},
      {":a=Gk:", PK::InvalidByteSequence},    {"?2", PK::InvalidBoolean},
      {"a;B=1", PK::InvalidKey},              {"", PK::UnexpectedEnd},
      {"@1659578233", PK::UnexpectedCharacter}, {"%\"x\"", PK::UnexpectedCharacter},
      {"a b", PK::TrailingCharacters},
  };
  for (const auto& c : cases) {
    auto r = parse_item(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text << ": " << r.error().text();
  }
}

TEST(SfvErrors, EveryKindHasItsText) {
  const std::pair<PK, std::string_view> parse[] = {
      {PK::UnexpectedEnd, "unexpected end of input"},
      {PK::TrailingCharacters, "unexpected characters after the value"},
      {PK::UnexpectedCharacter, "unexpected character"},
      {PK::InvalidInteger, "invalid integer"},
      {PK::InvalidDecimal, "invalid decimal"},
      {PK::InvalidString, "invalid string"},
      {PK::InvalidToken, "invalid token"},
      {PK::InvalidByteSequence, "invalid byte sequence"},
      {PK::InvalidBoolean, "invalid boolean"},
      {PK::InvalidKey, "invalid key"},
      {PK::InvalidInnerList, "invalid inner list"},
      {PK::InvalidList, "invalid list"},
      {PK::InvalidDictionary, "invalid dictionary"},
  };
  // The text depends on the kind alone; no offset is given here.
  for (const auto& [kind, text] : parse) EXPECT_EQ(ParseError{kind}.text(), text);
  const std::pair<SK, std::string_view> serialize[] = {
      {SK::IntegerOutOfRange, "integer out of range"},
      {SK::DecimalOutOfRange, "decimal out of range"},
      {SK::InvalidString, "invalid string"},
      {SK::InvalidToken, "invalid token"},
      {SK::InvalidKey, "invalid key"},
  };
  for (const auto& [kind, text] : serialize) EXPECT_EQ(SerializeError{kind}.text(), text);
}

TEST(SfvParse, ListAndDictionaryErrors) {
  EXPECT_EQ(parse_list("a,").error().kind, PK::InvalidList);
  // The same text gives TrailingCharacters in parse_item(). In a list, a member must be followed
  // by a comma or the end.
  EXPECT_EQ(parse_list("a b").error().kind, PK::InvalidList);
  EXPECT_EQ(parse_list("(a b").error().kind, PK::InvalidInnerList);
  // Inner list items are separated by spaces, so a comma inside the parentheses is an error of the
  // inner list and not of the outer one.
  EXPECT_EQ(parse_list("(a,b)").error().kind, PK::InvalidInnerList);
  EXPECT_EQ(parse_dictionary("a=1,").error().kind, PK::InvalidDictionary);
  // A bad key keeps its own kind and is not reported as InvalidDictionary.
  EXPECT_EQ(parse_dictionary("A=1").error().kind, PK::InvalidKey);
  // The open string starts at offset 5, but the error points to where the closing quote was
  // missed: 3 characters for "x", 2 for the comma and space, 2 for the rest.
  EXPECT_EQ(parse_list("\"x\", \"y").error().offset, 7u);  // the end of the text
  EXPECT_EQ(parse_item("\"x").error().text(), "invalid string");
}

TEST(SfvParse, ProtocolListShapes) {
  auto list = parse_list("\"a\", \"b\";q=1, c, (\"d\")");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ(std::get<Item>((*list)[0]).bare, BareItem{std::string("a")});
  EXPECT_EQ(*std::get<Item>((*list)[1]).params.find("q"), BareItem{std::int64_t{1}});
  // A token and a string with the same letters are different values, so c must not compare equal
  // to "c".
  EXPECT_EQ(std::get<Item>((*list)[2]).bare, BareItem{Token{"c"}});
  EXPECT_TRUE(std::holds_alternative<InnerList>((*list)[3]));
  // Empty text is a valid list, although parse_item() reports UnexpectedEnd for it.
  EXPECT_TRUE(parse_list("")->empty());
  EXPECT_TRUE(parse_list("   ")->empty());
}

// The second a replaces the value in the existing entry, so a stays ahead of b and the size is 2.
TEST(SfvParse, DuplicateKeysKeepFirstPositionAndLastValue) {
  auto dict = parse_dictionary("a=1, b=2, a=3");
  ASSERT_TRUE(dict);
  ASSERT_EQ(dict->size(), 2u);
  EXPECT_EQ(dict->begin()->first, "a");
  EXPECT_EQ(std::get<Item>(*dict->find("a")).bare, BareItem{std::int64_t{3}});
}

TEST(SfvSerialize, Errors) {
  struct Case {
    BareItem bare;
    std::optional<SK> error;  // none: serializes
  } cases[] = {
      {std::int64_t{999'999'999'999'999}, std::nullopt},
      {std::int64_t{-999'999'999'999'999}, std::nullopt},
      {std::int64_t{1'000'000'000'000'000}, SK::IntegerOutOfRange},
      {Decimal{999'999'999'999.999}, std::nullopt},
      {Decimal{999'999'999'999.9996}, SK::DecimalOutOfRange},
      {Decimal{std::numeric_limits<double>::infinity()}, SK::DecimalOutOfRange},
      {Decimal{std::numeric_limits<double>::quiet_NaN()}, SK::DecimalOutOfRange},
      {std::string("tab\there"), SK::InvalidString},
      {std::string("caf\xc3\xa9"), SK::InvalidString},
      {Token{""}, SK::InvalidToken},
      {Token{"1a"}, SK::InvalidToken},
      {Token{"a b"}, SK::InvalidToken},
      {Token{"*a:b/c"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = serialize(c.bare);
    if (c.error) {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().kind, *c.error);
    } else {
      EXPECT_TRUE(r) << r.error().text();
    }
  }
  // The value true is fine by itself; the upper-case parameter key makes the whole item fail. The
  // dictionary below fails likewise on its empty member key.
  Item bad_key{true, {{"Key", true}}};
  EXPECT_EQ(serialize(bad_key).error().kind, SK::InvalidKey);
  Dictionary bad_member{{"", ListMember{Item{true, {}}}}};
  EXPECT_EQ(serialize(bad_member).error().kind, SK::InvalidKey);
}

TEST(SfvSerialize, StringEscapes) {
  EXPECT_EQ(*serialize_string("h3"), "\"h3\"");
  // Quote and backslash are the characters that get a backslash in front.
  EXPECT_EQ(*serialize_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(*serialize_string(""), "\"\"");
  // Control characters have no escape, so the string is refused instead of altered. 0x7f lies just
  // past the last printable ASCII character, 0x7e.
  EXPECT_EQ(serialize_string("line\nfeed").error().kind, SK::InvalidString);
  EXPECT_EQ(serialize_string("\x7f").error().kind, SK::InvalidString);
}

TEST(SfvSerialize, CanonicalForms) {
  List list{Item{std::string("a"), {}}, Item{std::string("b"), {}}};
  EXPECT_EQ(*serialize(list), "\"a\", \"b\"");
  // The counterpart of parsing "": an empty list serializes to empty text, not to an error.
  EXPECT_EQ(*serialize(List{}), "");
  Item item{Bytes{0x01, 0x02}, {{"a", true}, {"b", false}, {"c", Decimal{-0.5}}}};
  // A true parameter is written as its bare key, while false needs the explicit ?0. The bytes 01
  // 02 are base64 with padding between colons.
  EXPECT_EQ(*serialize(item), ":AQI=:;a;b=?0;c=-0.5");
  Dictionary dict{{"a", ListMember{Item{true, {{"x", std::int64_t{1}}}}}},
                  {"b", ListMember{InnerList{{Item{Token{"t"}, {}}, Item{false, {}}}, {}}}}};
  // A true member also drops its value but keeps its parameters, hence a;x=1 and not a=?1;x=1.
  // Inside an inner list false is still written as ?0.
  EXPECT_EQ(*serialize(dict), "a;x=1, b=(t ?0)");
}

}  // namespace
}  // namespace wt::sfv
