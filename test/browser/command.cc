/*
 * Turns one line into a Command, or none when the word is unknown or its arguments do not fit.
 * parse_command cuts off the first word; depending on it, the rest must be empty, is kept as free
 * text, or must be a decimal code.
 */
#include "command.h"

#include <charconv>
#include <utility>

namespace wt::browser {
namespace {

// Splits "word rest" at the first space; rest is empty without one.
std::pair<std::string_view, std::string_view> split(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return {line, {}};
  return {line.substr(0, space), line.substr(space + 1)};
}

std::optional<std::uint32_t> parse_code(std::string_view text) {
  std::uint32_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that is not a digit, so the test of ptr refuses "1 2";
  // ec refuses 4294967296, one more than 32 bits hold.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Command> parse_command(std::string_view line) {
  using Kind = Command::Kind;
  const auto [word, rest] = split(line);
  // The rest of "echo " is empty too, so one trailing space is accepted.
  if (word == "echo" && rest.empty()) return Command{Kind::Echo, 0, {}};
  if (word == "url" && rest.empty()) return Command{Kind::Url, 0, {}};
  if (word == "expect-reset" && rest.empty()) return Command{Kind::ExpectReset, 0, {}};
  if (word == "expect-stop" && rest.empty()) return Command{Kind::ExpectStop, 0, {}};
  if (word == "open-bi") return Command{Kind::OpenBi, 0, std::string(rest)};
  if (word == "open-uni") return Command{Kind::OpenUni, 0, std::string(rest)};
  if (word == "reset" || word == "stop") {
    auto code = parse_code(rest);
    if (!code) return std::nullopt;
    return Command{word == "reset" ? Kind::Reset : Kind::Stop, *code, {}};
  }
  if (word == "close") {
    // Only the first space separates: "7 good bye" gives the code "7" and the reason "good bye".
    const auto [code_text, reason] = split(rest);
    auto code = parse_code(code_text);
    if (!code) return std::nullopt;
    return Command{Kind::Close, *code, std::string(reason)};
  }
  return std::nullopt;
}

}  // namespace wt::browser
