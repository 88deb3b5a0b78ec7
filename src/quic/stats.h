#pragma once
// Statistics of a connection and of its streams, as the connection last published them from its
// strand. Readable from any thread without waiting: each value is exact on its own, while values
// read together while the connection runs may come from two moments of it.
#include <chrono>
#include <cstdint>

namespace wt::quic {

// Datagram counts (RFC 9221): what never reached the peer or the reader.
struct DatagramStats {
  // Received datagrams dropped because the receive buffer was full (the oldest go first).
  std::uint64_t dropped_incoming = 0;
  // Queued datagrams dropped before they were sent: the send buffer was full (the oldest go
  // first), or the path shrank below their size.
  std::uint64_t dropped_outgoing = 0;
  // Sent datagrams whose packet was declared lost (RFC 9002 section 6.1); the loss may be spurious.
  std::uint64_t lost_outgoing = 0;
};

struct ConnectionStats {
  // RFC 9002 section 5: the smoothed RTT, its mean variation, and the least sample seen.
  std::chrono::nanoseconds smoothed_rtt{0};
  std::chrono::nanoseconds rtt_variation{0};
  std::chrono::nanoseconds min_rtt{0};
  // Stream and datagram payload handed to packets for the first time (retransmissions and packet
  // framing are not counted).
  std::uint64_t bytes_sent = 0;
  // QUIC packets and their bytes (headers and frames, no UDP) received and processed.
  std::uint64_t bytes_received = 0;
  std::uint64_t packets_sent = 0;
  std::uint64_t packets_received = 0;
  // Packets declared lost and their bytes; PMTUD probes are not counted.
  std::uint64_t packets_lost = 0;
  std::uint64_t bytes_lost = 0;
  // The congestion controller's window and the bytes sent and not yet acknowledged or lost.
  std::uint64_t congestion_window = 0;
  std::uint64_t bytes_in_flight = 0;
  DatagramStats datagrams;
};

// Counts of a stream's bytes at its own offsets: sent <= written and acknowledged <= sent.
struct SendStreamStats {
  std::uint64_t bytes_written = 0;       // queued by write_all
  std::uint64_t bytes_sent = 0;          // handed to a packet at least once
  std::uint64_t bytes_acknowledged = 0;  // acknowledged without a gap from the start
};

struct RecvStreamStats {
  std::uint64_t bytes_received = 0;  // arrived without a gap from the start
  std::uint64_t bytes_read = 0;      // taken by reads
};

}  // namespace wt::quic
