#include "quic/detail/udp_io.h"

#include <netinet/udp.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace wt::quic::detail {
namespace {

constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(std::uint16_t)) + CMSG_SPACE(sizeof(int));

SendResult send_one(int fd, const SockAddr& to, const std::uint8_t* data, std::size_t len, std::size_t segment,
                    int& err) {
  iovec iov{const_cast<std::uint8_t*>(data), len};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(to.get());
  msg.msg_namelen = to.len;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  if (segment > 0 && segment < len) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_UDP;
    cm->cmsg_type = UDP_SEGMENT;
    cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    std::uint16_t seg = static_cast<std::uint16_t>(segment);
    std::memcpy(CMSG_DATA(cm), &seg, sizeof seg);
  }
  for (;;) {
    ssize_t n = ::sendmsg(fd, &msg, 0);
    if (n >= 0) return SendResult::Sent;
    if (errno == EINTR) continue;
    err = errno;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SendResult::WouldBlock;
    return SendResult::Failed;
  }
}

}  // namespace

void configure_udp_socket(int fd, UdpCaps& caps, bool offload) {
  int size = 8 << 20;
  // Best effort: the kernel caps these at its configured maximum.
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (!offload) return;
  int seg = 1200;
  // Probing UDP_SEGMENT as a socket option tells whether the kernel knows it; a
  // send that is refused later still falls back.
  caps.gso = ::setsockopt(fd, SOL_UDP, UDP_SEGMENT, &seg, sizeof seg) == 0;
  if (caps.gso) {
    seg = 0;
    (void)::setsockopt(fd, SOL_UDP, UDP_SEGMENT, &seg, sizeof seg);
  }
  int on = 1;
  caps.gro = ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
}

SendResult send_datagrams(int fd, UdpCaps& caps, const SockAddr& to, std::span<const std::uint8_t> data,
                          std::size_t segment) {
  int err = 0;
  if (segment == 0 || segment >= data.size()) return send_one(fd, to, data.data(), data.size(), 0, err);
  if (caps.gso.load(std::memory_order_relaxed)) {
    SendResult r = send_one(fd, to, data.data(), data.size(), segment, err);
    if (r != SendResult::Failed) return r;
    // EIO: the device cannot segment (e.g. checksum offload off); EINVAL/ENOPROTOOPT:
    // no GSO at all. Either way, stop using it.
    if (err != EIO && err != EINVAL && err != ENOPROTOOPT && err != EOPNOTSUPP) return r;
    caps.gso = false;
  }
  for (std::size_t off = 0; off < data.size(); off += segment) {
    std::size_t n = std::min(segment, data.size() - off);
    SendResult r = send_one(fd, to, data.data() + off, n, 0, err);
    // A partly sent train is like a loss of its tail; the transport recovers it.
    if (r != SendResult::Sent) return off == 0 ? r : SendResult::Sent;
  }
  return SendResult::Sent;
}

// The free buffers of a batch, behind a mutex held for one push or pop. The last
// holder of a buffer, on whatever thread, puts it back here.
struct RecvBatch::Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<RxBuffer>> free;
  std::size_t keep = 0;  // free buffers kept at most; more are deleted

  std::unique_ptr<RxBuffer> take(std::size_t size) {
    {
      std::lock_guard lock(mu);
      if (!free.empty()) {
        auto buffer = std::move(free.back());
        free.pop_back();
        return buffer;
      }
    }
    return std::make_unique<RxBuffer>(size);
  }
  void give(RxBuffer* buffer) {
    std::unique_ptr<RxBuffer> owned(buffer);
    std::lock_guard lock(mu);
    if (free.size() < keep) free.push_back(std::move(owned));
  }
};

RecvBatch::RecvBatch(std::size_t count, std::size_t size)
    : count_(count),
      size_(size),
      pool_(std::make_shared<Pool>()),
      slots_(count),
      headers_(count),
      iovecs_(count),
      addrs_(count),
      controls_(count * kControlSize) {
  pool_->keep = 4 * count;
  for (auto& slot : slots_) slot = std::make_unique<RxBuffer>(size_);
}

std::error_code RecvBatch::receive(int fd, std::vector<Received>& out) {
  out.clear();
  for (std::size_t i = 0; i < count_; ++i) {
    iovecs_[i] = iovec{slots_[i]->bytes.get(), size_};
    msghdr& m = headers_[i].msg_hdr;
    m = msghdr{};
    m.msg_name = addrs_[i].get();
    m.msg_namelen = sizeof(sockaddr_storage);
    m.msg_iov = &iovecs_[i];
    m.msg_iovlen = 1;
    m.msg_control = controls_.data() + i * kControlSize;
    m.msg_controllen = kControlSize;
    headers_[i].msg_len = 0;
  }
  int n;
  do {
    n = ::recvmmsg(fd, headers_.data(), static_cast<unsigned>(count_), MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return std::error_code(errno, std::system_category());
  }
  for (int i = 0; i < n; ++i) {
    msghdr& m = headers_[i].msg_hdr;
    Received r;
    r.data = std::span<const std::uint8_t>(slots_[i]->bytes.get(), headers_[i].msg_len);
    // The filled buffer goes out with its packets; the slot takes a free one.
    r.buffer = RxBufferRef(slots_[i].release(), [pool = pool_](RxBuffer* b) { pool->give(b); });
    slots_[i] = pool_->take(size_);
    r.from = addrs_[i];
    r.from.len = m.msg_namelen;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&m); cm; cm = CMSG_NXTHDR(&m, cm)) {
      if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
        int seg = 0;
        std::memcpy(&seg, CMSG_DATA(cm), sizeof seg);
        r.segment = static_cast<std::size_t>(seg);
      }
    }
    out.push_back(std::move(r));
  }
  return {};
}

}  // namespace wt::quic::detail
