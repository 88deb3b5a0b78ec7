#include "binding/stats.h"

#include <chrono>

namespace wt::binding {

namespace {

double milliseconds(std::chrono::nanoseconds t) { return std::chrono::duration<double, std::milli>(t).count(); }

// Counts above 2^53 would lose their last digits as numbers; no connection gets there.
double count(std::uint64_t n) { return static_cast<double>(n); }

}  // namespace

NumberRecord connection_stats(const quic::ConnectionStats& s) {
  NumberRecord datagrams{{
      {"droppedIncoming", count(s.datagrams.dropped_incoming)},
      // No datagram here has a maximum age: a queued datagram expires only by being pushed out of
      // a full send buffer (or by a path too small for it), which is what this counts.
      {"expiredOutgoing", count(s.datagrams.dropped_outgoing)},
      {"lostOutgoing", count(s.datagrams.lost_outgoing)},
  }, {}};
  return NumberRecord{{
                          {"smoothedRtt", milliseconds(s.smoothed_rtt)},
                          {"rttVariation", milliseconds(s.rtt_variation)},
                          {"minRtt", milliseconds(s.min_rtt)},
                          {"bytesSent", count(s.bytes_sent)},
                          {"bytesReceived", count(s.bytes_received)},
                          {"packetsSent", count(s.packets_sent)},
                          {"packetsReceived", count(s.packets_received)},
                          {"packetsLost", count(s.packets_lost)},
                          {"bytesLost", count(s.bytes_lost)},
                          {"congestionWindow", count(s.congestion_window)},
                          {"bytesInFlight", count(s.bytes_in_flight)},
                      },
                      {{"datagrams", std::move(datagrams)}}};
}

NumberRecord send_stream_stats(const quic::SendStreamStats& s) {
  return NumberRecord{{
                          {"bytesWritten", count(s.bytes_written)},
                          {"bytesSent", count(s.bytes_sent)},
                          {"bytesAcknowledged", count(s.bytes_acknowledged)},
                      },
                      {}};
}

NumberRecord recv_stream_stats(const quic::RecvStreamStats& s) {
  return NumberRecord{{
                          {"bytesReceived", count(s.bytes_received)},
                          {"bytesRead", count(s.bytes_read)},
                      },
                      {}};
}

}  // namespace wt::binding
