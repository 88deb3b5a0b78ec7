/*
 * Checks and folds field names; the token test here also serves request methods.
 */
#include "http/header_name.h"

#include <string_view>

namespace wt::http {

namespace {
// Longest name accepted; names are carried with 16-bit lengths by many peers.
constexpr std::size_t kMaxNameLength = 65535;
}  // namespace

bool is_token_char(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // A NUL or a byte above 0x7F is not in this list and is refused.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

Result<HeaderName, InvalidHeaderName> HeaderName::parse(std::string_view text) {
  if (text.empty() || text.size() > kMaxNameLength) return Err(InvalidHeaderName{});
  std::string name;
  name.reserve(text.size());
  for (char c : text) {
    if (!is_token_char(c)) return Err(InvalidHeaderName{});
    // Folding here lets names be compared byte for byte later: "Content-Type" is stored as
    // "content-type".
    name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return HeaderName(std::move(name));
}

}  // namespace wt::http
