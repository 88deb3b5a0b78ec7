#pragma once
// ICMP errors of a UDP socket, read from its error queue (IP_RECVERR / IPV6_RECVERR, see ip(7)
// and ipv6(7)). An unconnected socket learns of an ICMP error only this way: the kernel queues
// the report with the destination of the packet that caused it and as much of that packet as the
// ICMP message quoted, and fails the socket's next receive or send with the error once (which is
// how the reader learns that reports are waiting).
#include <cstdint>
#include <vector>

#include "quic/detail/udp_io.h"

namespace wt::quic::detail {

struct SocketErrorReport {
  int error = 0;                     // the errno the report stands for (ECONNREFUSED: port unreachable)
  bool from_icmp = false;            // reported by an ICMP or ICMPv6 message (not a local error)
  SockAddr destination;              // where the packet that caused it was sent
  std::vector<std::uint8_t> quoted;  // the start of that packet's UDP payload
};

// Asks the kernel to queue ICMP errors on `fd` (IPv4, and IPv6 for an IPv6 socket, whose
// IPv4-mapped peers report through IPv4). Best effort: false when neither could be enabled.
bool enable_error_reports(int fd);

// Every report queued on `fd` now, oldest first; never blocks.
std::vector<SocketErrorReport> read_error_reports(int fd);

// Whether `a` and `b` name the same address and port (an IPv4 address and its IPv4-mapped IPv6
// form are the same).
bool same_address(const SockAddr& a, const SockAddr& b);

}  // namespace wt::quic::detail
