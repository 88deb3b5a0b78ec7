#pragma once
// The URL Standard's "domain to ASCII" (beStrict false): UTS #46 ToASCII with
// CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=false, Transitional_Processing=false and
// VerifyDnsLength=false, followed by the empty-result and forbidden domain code
// point checks. The Unicode work is libidn2's; see idna.cc for where its
// IDNA2008 rules differ from UTS #46 and how that is handled.
#include <string>
#include <string_view>

#include "base/result.h"
#include "url/parse_error.h"

namespace wt::url {

// `domain` is UTF-8 (invalid sequences already replaced by U+FFFD). An ASCII
// domain is only lower-cased. Fails with IdnaError (UTS #46 rejects a label),
// EmptyHost (the result is empty) or InvalidDomainCharacter (the result holds a
// forbidden domain code point).
Result<std::string, ParseError> domain_to_ascii(std::string_view domain);

}  // namespace wt::url
