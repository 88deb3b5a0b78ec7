#pragma once
// IPv4 hosts in every form the URL Standard accepts: one to four parts, each
// decimal, octal (leading 0) or hex (0x), the last part filling the remaining
// bytes ("127.1", "0x7f000001", "017700000001").
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "url/parse_error.h"

namespace wt::url {

// The Standard's "ends in a number" test: whether a domain must be read as an
// IPv4 address (its last non-empty label is all digits, or parses as a number).
bool ends_in_number(std::string_view domain) noexcept;

// Fails with InvalidIpv4Address.
Result<std::uint32_t, ParseError> parse_ipv4(std::string_view input);

// Dotted decimal, "a.b.c.d".
std::string serialize_ipv4(std::uint32_t address);

}  // namespace wt::url
