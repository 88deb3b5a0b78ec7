/*
 * Copies ngtcp2's figures for a connection into atomics, from which snapshots are built without
 * calling ngtcp2. The connection's publish_stats() refreshes them and also derives the round-trip
 * time in microseconds and the largest datagram payload, so readers see values as old as the last
 * publish. Datagram drops and losses are running counts that publishing leaves alone. Counters for
 * single streams are shared objects in a map under its own mutex, which guards the map and not the
 * numbers inside.
 */
#include "quic/detail/connection_stats.h"

#include <ngtcp2/ngtcp2.h>

#include <mutex>

#include "quic/detail/connection_impl.h"

namespace wt::quic::detail {

namespace {

// Each figure stands alone and guards no other data, so no ordering between them is needed.
constexpr auto kRelaxed = std::memory_order_relaxed;
// Bytes of a short-header packet around a DATAGRAM payload: first byte, the
// longest connection ID, the longest packet number, the AEAD tag, frame type and
// a two-byte length (RFC 9000 section 17.3, RFC 9221 section 4).
constexpr std::size_t kDatagramOverhead = 1 + NGTCP2_MAX_CIDLEN + 4 + 16 + 1 + 2;

}  // namespace

void ConnectionCounters::publish(const ngtcp2_conn_info& info, std::uint64_t payload_sent) noexcept {
  smoothed_rtt_ns_.store(info.smoothed_rtt, kRelaxed);
  rtt_variation_ns_.store(info.rttvar, kRelaxed);
  // ngtcp2 keeps UINT64_MAX until the first sample.
  min_rtt_ns_.store(info.min_rtt == UINT64_MAX ? 0 : info.min_rtt, kRelaxed);
  // This is the stream payload counted by advance(), without packet overhead, whereas the received
  // figure below is ngtcp2's own byte count.
  bytes_sent_.store(payload_sent, kRelaxed);
  bytes_received_.store(info.bytes_recv, kRelaxed);
  packets_sent_.store(info.pkt_sent, kRelaxed);
  packets_received_.store(info.pkt_recv, kRelaxed);
  packets_lost_.store(info.pkt_lost, kRelaxed);
  bytes_lost_.store(info.bytes_lost, kRelaxed);
  congestion_window_.store(info.cwnd, kRelaxed);
  bytes_in_flight_.store(info.bytes_in_flight, kRelaxed);
}

// The fields are loaded one by one, so a snapshot taken during a publish may mix old and new
// values.
ConnectionStats ConnectionCounters::snapshot() const noexcept {
  ConnectionStats s;
  s.smoothed_rtt = std::chrono::nanoseconds(smoothed_rtt_ns_.load(kRelaxed));
  s.rtt_variation = std::chrono::nanoseconds(rtt_variation_ns_.load(kRelaxed));
  s.min_rtt = std::chrono::nanoseconds(min_rtt_ns_.load(kRelaxed));
  s.bytes_sent = bytes_sent_.load(kRelaxed);
  s.bytes_received = bytes_received_.load(kRelaxed);
  s.packets_sent = packets_sent_.load(kRelaxed);
  s.packets_received = packets_received_.load(kRelaxed);
  s.packets_lost = packets_lost_.load(kRelaxed);
  s.bytes_lost = bytes_lost_.load(kRelaxed);
  s.congestion_window = congestion_window_.load(kRelaxed);
  s.bytes_in_flight = bytes_in_flight_.load(kRelaxed);
  s.datagrams.dropped_incoming = datagrams_dropped_incoming.load(kRelaxed);
  s.datagrams.dropped_outgoing = datagrams_dropped_outgoing.load(kRelaxed);
  s.datagrams.lost_outgoing = datagrams_lost.load(kRelaxed);
  return s;
}

// --- the connection's side ---

ConnectionStats ConnectionImpl::stats() const { return counters_.snapshot(); }

// The result is never null, and it stays valid after forget_stream_counters() because the caller
// shares ownership.
std::shared_ptr<StreamCounters> ConnectionImpl::stream_counters(std::int64_t id) {
  std::lock_guard lock(stream_counters_mu_);
  auto it = stream_counters_.find(id);
  // A stream the connection never had counts nothing.
  if (it == stream_counters_.end()) return std::make_shared<StreamCounters>();
  return it->second;
}

StreamCounters& ConnectionImpl::add_stream_counters(StreamState& s) {
  auto counters = std::make_shared<StreamCounters>();
  {
    std::lock_guard lock(stream_counters_mu_);
    stream_counters_[s.id] = counters;
  }
  // The map already holds its own reference, so this one can be moved. The returned reference
  // lives as long as either owner keeps the object.
  s.counters = std::move(counters);
  return *s.counters;
}

void ConnectionImpl::forget_stream_counters(std::int64_t id) {
  std::lock_guard lock(stream_counters_mu_);
  stream_counters_.erase(id);
}

int ConnectionImpl::on_lost_datagram() {
  counters_.datagrams_lost.fetch_add(1, kRelaxed);
  return 0;
}

void ConnectionImpl::publish_stats() {
  ngtcp2_conn_info info;
  // conn_ must be set, and on_handshake_completed() stores the peer's datagram limit before
  // calling here, so that the first size computed after the handshake already uses it.
  ngtcp2_conn_get_conn_info2(conn_.get(), &info);
  rtt_us_.store(static_cast<std::int64_t>(info.smoothed_rtt / 1000), std::memory_order_relaxed);
  counters_.publish(info, payload_sent_);
  std::size_t path_max = ngtcp2_conn_get_path_max_tx_udp_payload_size2(conn_.get());
  std::uint64_t peer = peer_max_dgram_.load(std::memory_order_relaxed);
  std::size_t size = 0;
  // The peer's limit covers the whole frame, so 3 bytes go to its type and length. With a
  // 1200-byte path and a limit of 65535, the overhead of 44 leaves min(1156, 65532) = 1156. If
  // either limit leaves no room the size stays 0, which also keeps the unsigned subtractions from
  // wrapping.
  if (peer > 3 && path_max > kDatagramOverhead)
    size = static_cast<std::size_t>(std::min<std::uint64_t>(path_max - kDatagramOverhead, peer - 3));
  max_dgram_.store(size, std::memory_order_relaxed);
}

std::chrono::microseconds ConnectionImpl::rtt() const {
  return std::chrono::microseconds(rtt_us_.load(std::memory_order_relaxed));
}

}  // namespace wt::quic::detail
