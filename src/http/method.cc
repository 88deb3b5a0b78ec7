/*
 * Accepts a method when it is a non-empty run of token characters, and keeps its case.
 */
#include "http/method.h"

#include "http/header_name.h"

namespace wt::http {

Result<Method, InvalidMethod> Method::parse(std::string_view text) {
  if (text.empty()) return Err(InvalidMethod{});
  for (char c : text) {
    if (!is_token_char(c)) return Err(InvalidMethod{});
  }
  return Method(std::string(text));
}

}  // namespace wt::http
