#pragma once
// Datagram I/O on a non-blocking UDP socket: sendmsg with UDP segmentation offload
// (one call sends a train of equal-sized packets) and recvmmsg batches with receive
// coalescing (GRO) where the kernel offers them, with plain fallbacks where it
// refuses. Every function is non-blocking; none keeps state beyond its arguments
// except the capability flags in UdpCaps.
#include <sys/socket.h>
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

namespace wt::quic::detail {

// A socket address large enough for IPv4 and IPv6.
struct SockAddr {
  sockaddr_storage storage{};
  socklen_t len = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

struct UdpCaps {
  std::atomic<bool> gso{false};  // UDP_SEGMENT accepted
  std::atomic<bool> gro{false};  // UDP_GRO enabled on the socket
};

// Probes and enables offloads on `fd`; large socket buffers are requested too.
void configure_udp_socket(int fd, UdpCaps& caps, bool offload);

enum class SendResult { Sent, WouldBlock, Failed };

// Sends `data` to `to`; with `segment` > 0 and smaller than the data, as a GSO train
// of `segment`-sized packets (the last may be shorter). A refused GSO send clears
// caps.gso and is retried packet by packet.
SendResult send_datagrams(int fd, UdpCaps& caps, const SockAddr& to, std::span<const std::uint8_t> data,
                          std::size_t segment);

// The buffer of one recvmmsg slot. Packets are read where the kernel put them:
// whoever handles them holds the buffer (a shared reference) until done, and the
// last holder hands it back to its batch's pool for another receive.
struct RxBuffer {
  explicit RxBuffer(std::size_t n) : bytes(new std::uint8_t[n]) {}
  std::unique_ptr<std::uint8_t[]> bytes;
};
using RxBufferRef = std::shared_ptr<const RxBuffer>;

// One received datagram (or a GRO train of segments of `segment` bytes).
struct Received {
  std::span<const std::uint8_t> data;
  std::size_t segment = 0;  // 0: one datagram
  SockAddr from;
  RxBufferRef buffer;  // holds `data`
};

// Receive buffers for recvmmsg, recycled once their packets are handled.
class RecvBatch {
 public:
  explicit RecvBatch(std::size_t count = 32, std::size_t size = 65535);
  // Receives up to the batch count without blocking; empty on EAGAIN. Errors other
  // than EAGAIN/EINTR are returned (ICMP-caused errors included) and not fatal.
  // `out` is cleared first, which lets go of the previous receive's buffers.
  std::error_code receive(int fd, std::vector<Received>& out);
  // The most datagrams one receive() returns. A receive that returned fewer found the socket's
  // queue empty: reading again at once would only return EAGAIN.
  std::size_t count() const noexcept { return count_; }

 private:
  struct Pool;
  std::size_t count_, size_;
  std::shared_ptr<Pool> pool_;                    // free buffers; lives on while buffers are out
  std::vector<std::unique_ptr<RxBuffer>> slots_;  // one per mmsghdr
  std::vector<mmsghdr> headers_;
  std::vector<iovec> iovecs_;
  std::vector<SockAddr> addrs_;
  std::vector<std::uint8_t> controls_;
};

}  // namespace wt::quic::detail
