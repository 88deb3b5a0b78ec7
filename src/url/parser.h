#pragma once
// The basic URL parser of the URL Standard (without state override: this
// system parses whole URLs and never edits one component in place).
#include <string_view>

#include "base/result.h"
#include "url/parse_error.h"
#include "url/record.h"

namespace wt::url {

// Parses `input` (UTF-8; invalid sequences count as U+FFFD), against `base`
// when the input is relative. Validation errors that the Standard does not make
// fatal are not reported.
Result<UrlRecord, ParseError> parse_url_record(std::string_view input, const UrlRecord* base);

}  // namespace wt::url
