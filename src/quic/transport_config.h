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
  // initial_max_streams_bidi / initial_max_streams_uni: streams the peer may have open at once. A
  // stream the peer opened counts until it is closed and the application has accepted it, so no
  // more than these wait unaccepted.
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
  // Receive window a stream starts with (initial_max_stream_data_*). It grows (doubles) each time
  // the reader takes half of it within two round trips, up to max_stream_receive_window; a stream
  // nobody reads keeps its first window.
  std::uint64_t stream_receive_window = 64 * 1024;
  std::uint64_t max_stream_receive_window = 4 * 1024 * 1024;
  // Receive window per connection (initial_max_data), fixed: the stream bytes received and not yet
  // read by the application, all streams together (bytes dropped by a stop or reset count as read).
  std::uint64_t receive_window = 32 * 1024 * 1024;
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
