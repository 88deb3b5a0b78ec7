#include <gtest/gtest.h>

#include "http/status_code.h"

namespace wt::http {
namespace {

TEST(StatusCode, Parse) {
  struct Case {
    std::string_view text;
    int code;  // 0: refused
  } cases[] = {
      {"200", 200}, {"100", 100}, {"999", 999}, {"404", 404}, {"099", 0}, {"000", 0},
      {"abc", 0},   {"20", 0},    {"2000", 0},  {"", 0},      {"+20", 0}, {" 200", 0},
      {"20a", 0},   {"2 0", 0},
  };
  for (const auto& c : cases) {
    auto r = StatusCode::parse(c.text);
    if (c.code == 0) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text(), "invalid status code");
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r->value(), c.code);
      EXPECT_EQ(r->text(), c.text);
    }
  }
}

TEST(StatusCode, FromNumber) {
  EXPECT_FALSE(StatusCode::from(0));
  EXPECT_FALSE(StatusCode::from(99));
  EXPECT_EQ(StatusCode::from(100)->value(), 100);
  EXPECT_EQ(StatusCode::from(999)->value(), 999);
  EXPECT_FALSE(StatusCode::from(1000));
  EXPECT_FALSE(StatusCode::from(65535));
  EXPECT_TRUE(StatusCode::from(204)->is_success());
  EXPECT_FALSE(StatusCode::from(300)->is_success());
}

TEST(StatusCode, ReasonPhrases) {
  struct Case {
    std::uint16_t code;
    const char* phrase;  // null: none
  } cases[] = {
      {100, "Continue"},     {200, "OK"},
      {204, "No Content"},   {308, "Permanent Redirect"},
      {404, "Not Found"},    {413, "Content Too Large"},
      {418, "I'm a teapot"}, {422, "Unprocessable Content"},
      {429, "Too Many Requests"}, {511, "Network Authentication Required"},
      {199, nullptr},        {299, nullptr},
      {306, nullptr},        {999, nullptr},
  };
  for (const auto& c : cases) {
    auto phrase = reason_phrase(*StatusCode::from(c.code));
    if (c.phrase) {
      EXPECT_EQ(phrase, std::optional<std::string_view>(c.phrase)) << c.code;
    } else {
      EXPECT_EQ(phrase, std::nullopt) << c.code;
    }
  }
}

}  // namespace
}  // namespace wt::http
