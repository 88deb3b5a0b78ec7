#pragma once
// StreamCounters: the byte counts of one stream, written on its connection's strand and read by
// its public halves on any thread (QuicSendStream::stats, QuicRecvStream::stats). Only the strand
// writes, so a counter is advanced by a plain store; stores are releases and the halves read the
// later counts first, so a reader never sees acknowledged > sent > written or read > received.
#include <atomic>
#include <cstdint>

#include "quic/stats.h"

namespace wt::quic::detail {

struct StreamCounters {
  std::atomic<std::uint64_t> written{0};       // offset after the last byte queued
  std::atomic<std::uint64_t> sent{0};          // offset after the last byte first sent
  std::atomic<std::uint64_t> acknowledged{0};  // acknowledged without a gap from offset 0
  std::atomic<std::uint64_t> received{0};      // received in order (ngtcp2 hands data over in order)
  std::atomic<std::uint64_t> read{0};          // taken by reads

  SendStreamStats send_stats() const {
    SendStreamStats s;
    s.bytes_acknowledged = acknowledged.load(std::memory_order_acquire);
    s.bytes_sent = sent.load(std::memory_order_acquire);
    s.bytes_written = written.load(std::memory_order_acquire);
    return s;
  }
  RecvStreamStats recv_stats() const {
    RecvStreamStats s;
    s.bytes_read = read.load(std::memory_order_acquire);
    s.bytes_received = received.load(std::memory_order_acquire);
    return s;
  }
};

// Strand only: moves `counter` up to `value`, never back (a read handed back by a cancelled
// reader is not un-counted; it is read again later).
inline void raise_counter(std::atomic<std::uint64_t>& counter, std::uint64_t value) {
  if (value > counter.load(std::memory_order_relaxed)) counter.store(value, std::memory_order_release);
}

// Strand only: adds `n` to `counter`.
inline void add_to_counter(std::atomic<std::uint64_t>& counter, std::uint64_t n) {
  counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_release);
}

}  // namespace wt::quic::detail
