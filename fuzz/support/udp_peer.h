#pragma once
// The other end of a QUIC endpoint under fuzzing: a non-blocking UDP socket on
// 127.0.0.1 that sends the fuzzed datagrams and collects what comes back.
#include <netinet/in.h>

#include <optional>
#include <vector>

#include <asio/ip/udp.hpp>

#include "base/bytes.h"

namespace wt::fuzz {

class UdpPeer {
 public:
  UdpPeer();  // aborts when no socket can be had: the fixture is broken
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  asio::ip::udp::endpoint address() const;
  // Sends one datagram (loopback delivers it before the call returns).
  void send_to(const asio::ip::udp::endpoint& to, ByteView datagram);
  // Every datagram waiting, oldest first, with the address of the first sender.
  std::vector<Bytes> receive_all(std::optional<asio::ip::udp::endpoint>* from = nullptr);

 private:
  int fd_ = -1;
  sockaddr_in local_{};
};

}  // namespace wt::fuzz
