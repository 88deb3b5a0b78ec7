#pragma once
// The QUIC transport values a connection runs with. The defaults are the values
// both the client and the server use; several of them reach the peer as QUIC
// transport parameters (RFC 9000 section 18.2).
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace wt::quic {

// Congestion controllers ngtcp2 offers.
enum class CongestionControl { Cubic, NewReno, Bbr };

struct TransportConfig {
  // initial_max_streams_bidi / initial_max_streams_uni: streams the peer may have open at once.
  std::uint64_t max_concurrent_bidi_streams = 100;
  std::uint64_t max_concurrent_uni_streams = 100;
  // max_idle_timeout; zero disables it. The connection ends once nothing was received for the
  // smaller of ours and the peer's (RFC 9000 section 10.1).
  std::chrono::milliseconds idle_timeout{30000};
  // A PING after this long without sending (RFC 9000 section 10.1.2), which keeps a quiet
  // connection within the idle timeout and makes a dead peer show (no acknowledgement, or an
  // ICMP port unreachable) within about one interval plus a PTO. Zero: no keep-alive packets.
  std::chrono::milliseconds keep_alive{0};
  // How long the handshake may take; zero: the idle timeout bounds it.
  std::chrono::milliseconds handshake_timeout{0};
  // Receive window per stream (initial_max_stream_data_*), kept fixed.
  std::uint64_t stream_receive_window = 1250000;
  // Receive window per connection (initial_max_data): 2^62 - 1, no connection-level limit.
  std::uint64_t receive_window = (std::uint64_t{1} << 62) - 1;
  // Bytes a connection's streams may have written and not yet acknowledged before
  // write_all waits; shared fairly between the streams that are sending.
  std::uint64_t send_window = 10000000;
  // Datagrams (RFC 9221): received datagrams buffered until read (the oldest are
  // dropped beyond this), zero disables datagrams; queued outgoing datagrams.
  std::size_t datagram_receive_buffer = 1250000;
  std::size_t datagram_send_buffer = 1048576;
  // Round-trip estimate before the first sample (RFC 9002 section 6.2.2).
  std::chrono::milliseconds initial_rtt{333};
  // Initial and minimum UDP payload; path MTU discovery searches up to the maximum.
  std::size_t initial_mtu = 1200;
  std::size_t max_mtu = 1452;
  CongestionControl congestion = CongestionControl::Cubic;
  // Use UDP segmentation offload / receive coalescing where the kernel offers them.
  bool segmentation_offload = true;
};

}  // namespace wt::quic
