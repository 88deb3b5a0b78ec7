#pragma once
// An HTTP request method (RFC 9110, section 9): a token, case-sensitive.
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wt::http {

struct InvalidMethod {
  std::string_view text() const noexcept { return "invalid http method"; }
  friend bool operator==(const InvalidMethod&, const InvalidMethod&) = default;
};

class Method {
 public:
  // Accepts a non-empty token; the text is kept as given ("connect" is not CONNECT).
  static Result<Method, InvalidMethod> parse(std::string_view text);
  static Method connect() { return Method("CONNECT"); }
  static Method get() { return Method("GET"); }

  std::string_view text() const noexcept { return text_; }

  friend bool operator==(const Method&, const Method&) = default;

 private:
  explicit Method(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

inline std::ostream& operator<<(std::ostream& os, const Method& m) { return os << m.text(); }

}  // namespace wt::http
