#pragma once
// RFC 8941 serializers (section 4.1). They produce the canonical form: members
// joined with ", ", boolean true parameters and dictionary values written as
// the bare key, decimals rounded to three fractional digits.
#include <string>
#include <string_view>

#include "base/result.h"
#include "sfv/error.h"
#include "sfv/value.h"

namespace wt::sfv {

Result<std::string, SerializeError> serialize(const Item& item);
// An empty list gives an empty text (the field should then be omitted).
Result<std::string, SerializeError> serialize(const List& list);
// An empty dictionary gives an empty text (the field should then be omitted).
Result<std::string, SerializeError> serialize(const Dictionary& dictionary);
Result<std::string, SerializeError> serialize(const BareItem& bare);

// `text` as an sf-string: in double quotes, with a backslash before each double
// quote and backslash. Fails with InvalidString on a character outside 0x20 to 0x7E.
Result<std::string, SerializeError> serialize_string(std::string_view text);

}  // namespace wt::sfv
