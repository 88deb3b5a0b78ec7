#pragma once
// ConnectionCounters: a connection's statistics (quic/stats.h), published from its strand after
// each flush and read on any thread without waiting. Relaxed atomics: each value is exact on its
// own; a snapshot taken while the connection runs may mix two flushes.
#include <atomic>
#include <cstdint>

#include "quic/stats.h"

struct ngtcp2_conn_info;

namespace wt::quic::detail {

class ConnectionCounters {
 public:
  // Strand: what ngtcp2 reports now, and the payload bytes first sent so far.
  void publish(const ngtcp2_conn_info& info, std::uint64_t payload_sent) noexcept;
  ConnectionStats snapshot() const noexcept;

  // Datagram drops, counted where they happen (the outgoing ones also on the thread that queues).
  std::atomic<std::uint64_t> datagrams_dropped_incoming{0};
  std::atomic<std::uint64_t> datagrams_dropped_outgoing{0};
  std::atomic<std::uint64_t> datagrams_lost{0};

 private:
  std::atomic<std::uint64_t> smoothed_rtt_ns_{0};
  std::atomic<std::uint64_t> rtt_variation_ns_{0};
  std::atomic<std::uint64_t> min_rtt_ns_{0};
  std::atomic<std::uint64_t> bytes_sent_{0};
  std::atomic<std::uint64_t> bytes_received_{0};
  std::atomic<std::uint64_t> packets_sent_{0};
  std::atomic<std::uint64_t> packets_received_{0};
  std::atomic<std::uint64_t> packets_lost_{0};
  std::atomic<std::uint64_t> bytes_lost_{0};
  std::atomic<std::uint64_t> congestion_window_{0};
  std::atomic<std::uint64_t> bytes_in_flight_{0};
};

}  // namespace wt::quic::detail
