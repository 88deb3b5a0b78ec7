#pragma once
// RFC 8941 parsers (section 4.2). Each takes one field value; a field received
// on several lines is parsed as its lines joined with ", " (section 4.2).
// Leading and trailing spaces are discarded; anything else left over fails.
// Types added by RFC 9651 (dates, display strings) are not recognised.
#include <string_view>

#include "base/result.h"
#include "sfv/error.h"
#include "sfv/value.h"

namespace wt::sfv {

Result<Item, ParseError> parse_item(std::string_view text);
// An empty (or all-space) text is an empty list.
Result<List, ParseError> parse_list(std::string_view text);
// An empty (or all-space) text is an empty dictionary.
Result<Dictionary, ParseError> parse_dictionary(std::string_view text);

}  // namespace wt::sfv
