#pragma once
// Character classes of the RFC 8941 grammar, shared by the parser and the
// serializer. Internal to the layer.
#include <string_view>

namespace wt::sfv::detail {

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_lcalpha(char c) noexcept { return c >= 'a' && c <= 'z'; }
inline bool is_alpha(char c) noexcept { return is_lcalpha(c) || (c >= 'A' && c <= 'Z'); }

// tchar of RFC 9110, section 5.6.2.
inline bool is_tchar(char c) noexcept {
  return is_alpha(c) || is_digit(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
// Characters after the first one of an sf-token (section 3.3.4).
inline bool is_token_rest(char c) noexcept { return is_tchar(c) || c == ':' || c == '/'; }
inline bool is_token_first(char c) noexcept { return is_alpha(c) || c == '*'; }

// key = ( lcalpha / "*" ) *( lcalpha / DIGIT / "_" / "-" / "." / "*" ) (section 3.1.2).
inline bool is_key_first(char c) noexcept { return is_lcalpha(c) || c == '*'; }
inline bool is_key_rest(char c) noexcept {
  return is_lcalpha(c) || is_digit(c) || c == '_' || c == '-' || c == '.' || c == '*';
}

// Characters allowed unescaped or escaped in an sf-string: visible ASCII and space.
inline bool is_string_char(char c) noexcept { return c >= 0x20 && c <= 0x7E; }

}  // namespace wt::sfv::detail
