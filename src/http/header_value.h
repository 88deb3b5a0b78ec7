#pragma once
// An HTTP field value (RFC 9110, section 5.5): each byte a tab or in 0x20 to
// 0xFF other than DEL (0x7F). Bytes above 0x7F are kept as they are (obs-text),
// so the value is not necessarily UTF-8.
#include <ostream>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace wt::http {

struct InvalidHeaderValue {
  std::string_view text() const noexcept { return "invalid http header value"; }
  friend bool operator==(const InvalidHeaderValue&, const InvalidHeaderValue&) = default;
};

class HeaderValue {
 public:
  static Result<HeaderValue, InvalidHeaderValue> parse(std::string_view bytes);
  static Result<HeaderValue, InvalidHeaderValue> parse(ByteView bytes) {
    return parse(as_text(bytes));
  }

  // The value's bytes as they were given.
  std::string_view text() const noexcept { return value_; }
  ByteView bytes() const noexcept { return as_bytes(value_); }
  // True when every byte is a tab or visible ASCII / space (0x20 to 0x7E).
  bool is_ascii() const noexcept;

  friend bool operator==(const HeaderValue&, const HeaderValue&) = default;

 private:
  explicit HeaderValue(std::string value) : value_(std::move(value)) {}
  std::string value_;
};

// The value as a quoted string with escapes, for debug forms.
std::ostream& operator<<(std::ostream& os, const HeaderValue& v);

}  // namespace wt::http
