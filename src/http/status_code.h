#pragma once
// An HTTP status code (RFC 9110, section 15): 100 to 999, written as exactly
// three decimal digits.
#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wt::http {

struct InvalidStatusCode {
  std::string_view text() const noexcept { return "invalid status code"; }
  friend bool operator==(const InvalidStatusCode&, const InvalidStatusCode&) = default;
};

class StatusCode {
 public:
  static constexpr std::uint16_t OK = 200;

  // Exactly three ASCII digits, the first not 0.
  static Result<StatusCode, InvalidStatusCode> parse(std::string_view text);
  // 100 to 999 inclusive.
  static Result<StatusCode, InvalidStatusCode> from(std::uint16_t code);

  std::uint16_t value() const noexcept { return code_; }
  // The three digits.
  std::string text() const { return std::to_string(code_); }
  bool is_success() const noexcept { return code_ >= 200 && code_ <= 299; }

  friend bool operator==(const StatusCode&, const StatusCode&) = default;
  friend auto operator<=>(const StatusCode&, const StatusCode&) = default;

 private:
  explicit StatusCode(std::uint16_t code) : code_(code) {}
  std::uint16_t code_;
};

// The registered reason phrase of a status (IANA HTTP Status Code Registry,
// RFC 9110 section 15 and the RFCs it refers to), e.g. 404 -> "Not Found";
// none for an unregistered code.
std::optional<std::string_view> reason_phrase(StatusCode status) noexcept;

inline std::ostream& operator<<(std::ostream& os, const StatusCode& s) { return os << s.value(); }

}  // namespace wt::http
