/*
 * Runs parse_command over a table of valid lines, comparing every field of the Command, and over a
 * list of lines that it must refuse.
 */
#include "command.h"

#include <gtest/gtest.h>

namespace wt::browser {
namespace {

using Kind = Command::Kind;

TEST(ParseCommand, Commands) {
  struct Case {
    const char* line;
    Kind kind;
    std::uint32_t code;
    const char* text;
  };
  // "open-uni" without a text and "close 7" without a reason are valid and leave text empty.
  // 4294967295 is the largest code.
  const Case cases[] = {
      {"echo", Kind::Echo, 0, ""},
      {"url", Kind::Url, 0, ""},
      {"open-bi hello there", Kind::OpenBi, 0, "hello there"},
      {"open-uni", Kind::OpenUni, 0, ""},
      {"reset 4294967295", Kind::Reset, 4294967295u, ""},
      {"stop 0", Kind::Stop, 0, ""},
      {"expect-reset", Kind::ExpectReset, 0, ""},
      {"expect-stop", Kind::ExpectStop, 0, ""},
      {"close 7 good bye", Kind::Close, 7, "good bye"},
      {"close 7", Kind::Close, 7, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto command = parse_command(c.line);
    // Stops the test here on a refused line, before the empty optional is dereferenced.
    ASSERT_TRUE(command);
    EXPECT_EQ(command->kind, c.kind);
    EXPECT_EQ(command->code, c.code);
    EXPECT_EQ(command->text, c.text);
  }
}

TEST(ParseCommand, Refused) {
  // Covers a wrong case, missing, signed and surplus arguments, and a code one above the maximum.
  // The two spaces in "close  bye" leave the code empty.
  for (const char* line : {"", "echo x", "Echo", "reset", "reset x", "reset 4294967296", "reset -1", "stop 1 2",
                           "close", "close  bye", "url now", "launch"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parse_command(line));
  }
}

}  // namespace
}  // namespace wt::browser
