#pragma once
// An HTTP field name (RFC 9110, section 5.1): a token of 1 to 65535 bytes,
// stored folded to lower case as HTTP/3 requires on the wire (RFC 9114, 4.2).
#include <compare>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wt::http {

struct InvalidHeaderName {
  std::string_view text() const noexcept { return "invalid http header name"; }
  friend bool operator==(const InvalidHeaderName&, const InvalidHeaderName&) = default;
};

class HeaderName {
 public:
  // Accepts 1 to 65535 token characters (letters, digits and ! # $ % & ' * + - . ^ _ ` | ~);
  // upper-case letters are folded to lower case.
  static Result<HeaderName, InvalidHeaderName> parse(std::string_view text);

  // The lower-case name.
  std::string_view text() const noexcept { return name_; }

  friend bool operator==(const HeaderName&, const HeaderName&) = default;
  friend auto operator<=>(const HeaderName&, const HeaderName&) = default;

 private:
  explicit HeaderName(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// True for the tchar of RFC 9110, section 5.6.2.
bool is_token_char(char c) noexcept;

inline std::ostream& operator<<(std::ostream& os, const HeaderName& n) { return os << n.text(); }

}  // namespace wt::http
