#pragma once
// ASCII character classes of the URL Standard (locale-independent).
#include <string>
#include <string_view>

namespace wt::url {

constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_alphanumeric(char c) noexcept { return is_ascii_digit(c) || is_ascii_alpha(c); }
// -1 when `c` is no hex digit.
constexpr int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_ascii_hex_digit(char c) noexcept { return hex_value(c) >= 0; }
constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
// C0 control or space: U+0000 to U+0020.
constexpr bool is_c0_control_or_space(char c) noexcept {
  return static_cast<unsigned char>(c) <= 0x20;
}

// The forbidden host code points: an opaque host may hold none of them.
constexpr bool is_forbidden_host_code_point(char c) noexcept {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// The forbidden domain code points: the above, C0 controls, '%' and U+007F.
constexpr bool is_forbidden_domain_code_point(char c) noexcept {
  return is_forbidden_host_code_point(c) || static_cast<unsigned char>(c) < 0x20 || c == '%' ||
         c == 0x7F;
}

inline std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace wt::url
