#pragma once
// Socket addresses as scripts see them ({ address, family, port }, as node:net describes them).
#include <asio/ip/udp.hpp>

#include "binding/js_value.h"

namespace wt::binding {

// The text form of the address (an IPv6 one without brackets; an IPv4-mapped one as it is, on a
// dual-stack socket), "IPv4" or "IPv6", and the port.
AddressInfo address_info(const asio::ip::udp::endpoint& endpoint);

}  // namespace wt::binding
