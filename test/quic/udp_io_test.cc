// Receive batches: packets stay in the buffers recvmmsg filled, so a buffer that
// someone still holds must never be filled again.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "quic/detail/udp_io.h"

namespace wt::quic::detail {
namespace {

// Two connected loopback UDP sockets.
struct SocketPair {
  int rx = -1, tx = -1;
  SocketPair() {
    rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
    ::connect(tx, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ~SocketPair() {
    ::close(rx);
    ::close(tx);
  }
  void send(std::uint8_t fill, std::size_t n) {
    std::vector<std::uint8_t> bytes(n, fill);
    ASSERT_EQ(::send(tx, bytes.data(), n, 0), static_cast<ssize_t>(n));
  }
  // Receives exactly one datagram, waiting for it to arrive.
  Received receive_one(RecvBatch& batch) {
    pollfd p{rx, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, -1), 1);
    std::vector<Received> out;
    EXPECT_FALSE(batch.receive(rx, out));
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? Received{} : out.front();
  }
};

TEST(RecvBatch, HeldBuffersAreNeverRefilled) {
  SocketPair sockets;
  RecvBatch batch(1, 2048);  // one slot: every receive reuses it unless it is held
  std::vector<Received> held;
  for (std::uint8_t fill = 1; fill <= 8; ++fill) {
    sockets.send(fill, 100 + fill);
    held.push_back(sockets.receive_one(batch));
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    const Received& r = held[i];
    ASSERT_TRUE(r.buffer);
    ASSERT_EQ(r.data.size(), 101 + i);
    for (std::uint8_t b : r.data) ASSERT_EQ(b, i + 1) << "packet " << i << " was overwritten";
  }

  // Once let go of, buffers are taken back: the packets keep arriving intact.
  held.clear();
  for (std::uint8_t fill = 20; fill < 40; ++fill) {
    sockets.send(fill, 300);
    Received r = sockets.receive_one(batch);
    ASSERT_EQ(r.data.size(), 300u);
    for (std::uint8_t b : r.data) ASSERT_EQ(b, fill);
  }
}

}  // namespace
}  // namespace wt::quic::detail
