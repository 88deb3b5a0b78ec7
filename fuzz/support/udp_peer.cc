#include "support/udp_peer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wt::fuzz {

UdpPeer::UdpPeer() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) std::abort();
  local_.sin_family = AF_INET;
  local_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local_), sizeof local_) != 0) std::abort();
  socklen_t len = sizeof local_;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local_), &len) != 0) std::abort();
}

UdpPeer::~UdpPeer() { ::close(fd_); }

asio::ip::udp::endpoint UdpPeer::address() const {
  return {asio::ip::make_address_v4("127.0.0.1"), ntohs(local_.sin_port)};
}

void UdpPeer::send_to(const asio::ip::udp::endpoint& to, ByteView datagram) {
  // A refused send (a datagram too large, a full buffer) is a datagram lost.
  (void)::sendto(fd_, datagram.data(), datagram.size(), 0, to.data(), static_cast<socklen_t>(to.size()));
}

std::vector<Bytes> UdpPeer::receive_all(std::optional<asio::ip::udp::endpoint>* from) {
  std::vector<Bytes> out;
  std::uint8_t buf[65536];
  for (;;) {
    sockaddr_in sender{};
    socklen_t len = sizeof sender;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sender), &len);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return out;
    if (n < 0) continue;  // an ICMP report of an earlier send: the datagrams behind it are still there
    if (from && !*from) {
      *from = asio::ip::udp::endpoint(asio::ip::address_v4(ntohl(sender.sin_addr.s_addr)), ntohs(sender.sin_port));
    }
    out.emplace_back(buf, buf + n);
  }
}

}  // namespace wt::fuzz
