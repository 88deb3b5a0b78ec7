/*
 * Turns a UDP endpoint into the address text, IPv6 flag and port scripts read.
 */
#include "binding/address.h"

namespace wt::binding {

AddressInfo address_info(const asio::ip::udp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  return AddressInfo{address.to_string(), address.is_v6(), endpoint.port()};
}

}  // namespace wt::binding
