#pragma once
// IPv6 hosts: the text between the brackets of "[...]", with "::" compression
// and an embedded dotted IPv4 tail (RFC 4291 section 2.2), serialized in the
// RFC 5952 form the URL Standard prescribes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "url/parse_error.h"

namespace wt::url {

// Eight 16-bit pieces, most significant first.
using Ipv6Address = std::array<std::uint16_t, 8>;

// Fails with InvalidIpv6Address.
Result<Ipv6Address, ParseError> parse_ipv6(std::string_view input);

// Lower-case hex pieces without leading zeros; the first longest run of two or
// more zero pieces becomes "::". No brackets.
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace wt::url
