#pragma once
// Punycode (RFC 3492), the encoding of A-labels without their "xn--" prefix.
// Both directions run in O(n log n), so long labels cost no quadratic time.
#include <optional>
#include <string>
#include <string_view>

namespace wt::url {

// Basic code points first, then '-' when there were any, then the deltas.
// Fails (nullopt) when a delta exceeds 2^32 - 1 (RFC 3492 section 6.4).
std::optional<std::string> punycode_encode(std::u32string_view input);

// Fails on a non-ASCII byte before the last delimiter, a digit that is no
// base-36 digit, a truncated number, overflow, or a decoded value that is ASCII
// or no Unicode scalar value. Digits are case-insensitive.
std::optional<std::u32string> punycode_decode(std::string_view input);

}  // namespace wt::url
