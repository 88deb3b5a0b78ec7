#pragma once
// Statistics as scripts see them: the fields of the W3C WebTransport API's getStats()
// dictionaries (WebTransportConnectionStats, WebTransportDatagramStats,
// WebTransportSendStreamStats, WebTransportReceiveStreamStats), times in milliseconds, with the
// congestion window and the bytes in flight besides.
#include "binding/js_value.h"
#include "quic/stats.h"

namespace wt::binding {

// { smoothedRtt, rttVariation, minRtt, bytesSent, bytesReceived, packetsSent, packetsReceived,
//   packetsLost, bytesLost, congestionWindow, bytesInFlight,
//   datagrams: { droppedIncoming, expiredOutgoing, lostOutgoing } }
NumberRecord connection_stats(const quic::ConnectionStats& stats);
// { bytesWritten, bytesSent, bytesAcknowledged }
NumberRecord send_stream_stats(const quic::SendStreamStats& stats);
// { bytesReceived, bytesRead }
NumberRecord recv_stream_stats(const quic::RecvStreamStats& stats);

}  // namespace wt::binding
