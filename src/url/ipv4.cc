/*
 * Decides whether a domain has to be read as an IPv4 address, parses it into one 32-bit number and
 * prints that number in dotted form. The test and the parser share one number reader, which picks
 * the radix from the prefix. A domain that passes the test can still fail to parse, and is then an
 * error, not a name.
 */
#include "url/ipv4.h"

#include <optional>
#include <vector>

#include "url/ascii.h"

namespace wt::url {
namespace {

// Values above this are all "too big" alike; saturating keeps long digit runs
// from overflowing.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

// The Standard's IPv4 number parser; nullopt is failure. Validation errors are
// not reported.
std::optional<std::uint64_t> parse_number(std::string_view input) noexcept {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    // A bare "0x" leaves no digits, so the loop below is skipped and the value is 0.
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // The value is at most 2^40 before each step, so multiplying by 16 and adding 15 stays far
    // below 2^64.
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

bool ends_in_number(std::string_view domain) noexcept {
  // The last label, or the one before a single trailing dot.
  std::string_view last = domain;
  if (!last.empty() && last.back() == '.') {
    if (last.size() == 1) return false;
    last.remove_suffix(1);
  }
  if (std::size_t dot = last.rfind('.'); dot != std::string_view::npos) last.remove_prefix(dot + 1);
  // "08" is no valid octal number but still counts as one here, so parse_ipv4 refuses it and it
  // does not become a domain.
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_number(last).has_value();
}

Result<std::uint32_t, ParseError> parse_ipv4(std::string_view input) {
  const ParseError invalid{ParseError::Kind::InvalidIpv4Address};
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Err(invalid);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> n = parse_number(part);
    if (!n) return Err(invalid);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Err(invalid);
  const std::uint64_t last = numbers.back();
  // With n parts the last one fills 5 - n bytes: in "127.1" n is 2, so the last part must be below
  // 2^24.
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return Err(invalid);
  std::uint64_t address = last;
  // For "127.1" this adds 127 << 24 to 1, which gives 0x7F000001.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

}  // namespace wt::url
