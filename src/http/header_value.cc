/*
 * Refuses control bytes other than tab when a value is made, and escapes what is not printable
 * when one is shown.
 */
#include "http/header_value.h"

#include <cstdio>

namespace wt::http {

Result<HeaderValue, InvalidHeaderValue> HeaderValue::parse(std::string_view bytes) {
  for (char ch : bytes) {
    // Where char is signed, 0xE9 would be negative and be refused as a control byte without this
    // cast.
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c == 0x7F)) return Err(InvalidHeaderValue{});
  }
  return HeaderValue(std::string(bytes));
}

bool HeaderValue::is_ascii() const noexcept {
  for (char ch : value_) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& os, const HeaderValue& v) {
  os << '"';
  for (char ch : v.text()) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      os << '\\' << ch;
    } else if (c == '\t') {
      os << "\\t";
    } else if (c >= 0x20 && c < 0x7F) {
      os << ch;
    } else {
      // Four characters and the terminator fit: 0xE9 gives \xe9.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      os << buf;
    }
  }
  return os << '"';
}

}  // namespace wt::http
