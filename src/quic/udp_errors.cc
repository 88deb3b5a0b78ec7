/*
 * Collects the errors the kernel queues on a UDP socket for datagrams it sent, and matches the
 * addresses they name. Queueing must first be switched on for the descriptor; each read then
 * drains the queue without blocking, up to a cap, into reports holding the original destination,
 * the errno, the start of the packet and whether ICMP raised it. Address comparison treats an IPv4
 * peer and its IPv4-mapped IPv6 form as the same.
 */
#include "quic/detail/udp_errors.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace wt::quic::detail {
namespace {

// Bytes of the offending packet kept per report: enough for any QUIC header's connection IDs.
constexpr std::size_t kQuotedMax = 64;
// Reports read per call at most, so a flood of ICMP cannot keep the reader here.
constexpr int kMaxReports = 256;

// The IPv4 address of `a`, when it is IPv4 or IPv4-mapped IPv6; `port` gets its port.
bool as_v4(const SockAddr& a, in_addr& out, std::uint16_t& port) {
  if (a.get()->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a.storage);
    out = in->sin_addr;
    port = in->sin_port;
    return true;
  }
  if (a.get()->sa_family != AF_INET6) return false;
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a.storage);
  if (!IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return false;
  // The mapped form keeps the IPv4 address in its last four bytes, 12 to 15, in network order like
  // sin_addr.
  std::memcpy(&out, in6->sin6_addr.s6_addr + 12, sizeof out);
  port = in6->sin6_port;
  return true;
}

}  // namespace

bool enable_error_reports(int fd) {
  int on = 1;
  bool any = ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  // An IPv6 socket can also carry IPv4 traffic, and each family has its own option, so both are
  // tried; one success is enough.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.ss_family == AF_INET6)
    any = ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on) == 0 || any;
  return any;
}

std::vector<SocketErrorReport> read_error_reports(int fd) {
  std::vector<SocketErrorReport> out;
  for (int i = 0; i < kMaxReports; ++i) {
    SocketErrorReport report;
    report.quoted.resize(kQuotedMax);
    iovec iov{report.quoted.data(), report.quoted.size()};
    alignas(cmsghdr) std::uint8_t control[512];
    // recvmsg overwrites the name and control lengths, so the header is rebuilt for each report.
    msghdr msg{};
    msg.msg_name = report.destination.get();
    msg.msg_namelen = sizeof report.destination.storage;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
      n = ::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) break;  // EAGAIN: the queue is empty
    report.destination.len = msg.msg_namelen;
    // A 1200-byte packet is cut to 64 bytes here; a 30-byte one shrinks the buffer to 30.
    report.quoted.resize(static_cast<std::size_t>(n));
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
      const bool v4 = cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_RECVERR;
      const bool v6 = cm->cmsg_level == IPPROTO_IPV6 && cm->cmsg_type == IPV6_RECVERR;
      if (!v4 && !v6) continue;
      sock_extended_err ee;
      std::memcpy(&ee, CMSG_DATA(cm), sizeof ee);
      report.error = static_cast<int>(ee.ee_errno);
      // Errors raised by the local stack, such as a datagram over the path MTU, have another
      // origin and leave this false.
      report.from_icmp = ee.ee_origin == SO_EE_ORIGIN_ICMP || ee.ee_origin == SO_EE_ORIGIN_ICMP6;
    }
    out.push_back(std::move(report));
  }
  return out;
}

bool same_address(const SockAddr& a, const SockAddr& b) {
  in_addr a4{}, b4{};
  std::uint16_t a_port = 0, b_port = 0;
  const bool a_is_v4 = as_v4(a, a4, a_port), b_is_v4 = as_v4(b, b4, b_port);
  // When just one side is IPv4 the result is false. Ports stay in network order, since only
  // equality matters.
  if (a_is_v4 || b_is_v4) return a_is_v4 && b_is_v4 && a4.s_addr == b4.s_addr && a_port == b_port;
  if (a.get()->sa_family != AF_INET6 || b.get()->sa_family != AF_INET6) return false;
  const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&a.storage);
  const auto* b6 = reinterpret_cast<const sockaddr_in6*>(&b.storage);
  return a6->sin6_port == b6->sin6_port && std::memcmp(&a6->sin6_addr, &b6->sin6_addr, sizeof a6->sin6_addr) == 0;
}

}  // namespace wt::quic::detail
