#pragma once
// A numeric socket address: an IPv4 or IPv6 address and a port. Parsed from
// "a.b.c.d:port" or "[ipv6]:port"; host names are not resolved and the port is
// required. No scope (zone) identifiers.
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wt::http {

struct InvalidSocketAddress {
  std::string_view text() const noexcept { return "invalid socket address syntax"; }
  friend bool operator==(const InvalidSocketAddress&, const InvalidSocketAddress&) = default;
};

class SocketAddress {
 public:
  enum class Family : std::uint8_t { V4, V6 };

  static SocketAddress v4(std::array<std::uint8_t, 4> address, std::uint16_t port);
  static SocketAddress v6(std::array<std::uint8_t, 16> address, std::uint16_t port);
  // "[::]:port", the IPv6 unspecified address.
  static SocketAddress v6_any(std::uint16_t port) { return v6({}, port); }

  Family family() const noexcept { return family_; }
  bool is_v4() const noexcept { return family_ == Family::V4; }
  bool is_v6() const noexcept { return family_ == Family::V6; }
  // Network byte order; only the first 4 bytes are meaningful for V4.
  const std::array<std::uint8_t, 16>& address() const noexcept { return address_; }
  std::array<std::uint8_t, 4> v4_address() const noexcept {
    return {address_[0], address_[1], address_[2], address_[3]};
  }
  std::uint16_t port() const noexcept { return port_; }

  // "127.0.0.1:4433" or "[::1]:4433", the IPv6 address in the RFC 5952 form.
  std::string text() const;

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;

 private:
  SocketAddress(Family family, std::array<std::uint8_t, 16> address, std::uint16_t port)
      : family_(family), address_(address), port_(port) {}
  Family family_;
  std::array<std::uint8_t, 16> address_;
  std::uint16_t port_;
};

Result<SocketAddress, InvalidSocketAddress> parse_socket_address(std::string_view text);

inline std::ostream& operator<<(std::ostream& os, const SocketAddress& a) { return os << a.text(); }

}  // namespace wt::http
