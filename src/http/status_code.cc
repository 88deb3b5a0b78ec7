/*
 * Builds a StatusCode from text or from a number; both ways admit only 100 to 999.
 */
#include "http/status_code.h"

namespace wt::http {

Result<StatusCode, InvalidStatusCode> StatusCode::parse(std::string_view text) {
  if (text.size() != 3 || text[0] < '1' || text[0] > '9') return Err(InvalidStatusCode{});
  std::uint16_t code = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Err(InvalidStatusCode{});
    code = static_cast<std::uint16_t>(code * 10 + (c - '0'));
  }
  // No range check is needed, as only "100" to "999" get this far.
  return StatusCode(code);
}

Result<StatusCode, InvalidStatusCode> StatusCode::from(std::uint16_t code) {
  if (code < 100 || code > 999) return Err(InvalidStatusCode{});
  return StatusCode(code);
}

}  // namespace wt::http
