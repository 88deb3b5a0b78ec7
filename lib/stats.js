'use strict';
// WebTransportConnectionStats (W3C WebTransport) from the native session's stats() (in builds
// that have it) and what the W3C layer itself dropped. Members the native layer does not report
// are absent, as the W3C text allows; with pooling allowed only the pooled members are kept.
const POOLED = ['smoothedRtt', 'rttVariation', 'minRtt'];
const MEMBER_ORDER = [
  'bytesSent', 'bytesSentOverhead', 'bytesAcknowledged', 'packetsSent', 'bytesLost', 'packetsLost',
  'bytesReceived', 'packetsReceived', 'smoothedRtt', 'rttVariation', 'minRtt',
];

// The native stats now, or null when the build has none or the session has gone.
function nativeStats(session) {
  if (!session || typeof session.stats !== 'function') return null;
  try {
    return session.stats() ?? null;
  } catch {
    return null;
  }
}

// `counts`: { droppedIncoming, expiredIncoming, expiredOutgoing } of this layer's datagram queues.
function connectionStats(native, counts, pooled) {
  const stats = {};
  if (native) {
    for (const name of MEMBER_ORDER) {
      if (native[name] === undefined) continue;
      if (pooled && !POOLED.includes(name)) continue;
      stats[name] = native[name];
    }
  }
  const d = native?.datagrams ?? {};
  stats.datagrams = {
    droppedIncoming: (d.droppedIncoming ?? 0) + counts.droppedIncoming,
    expiredIncoming: counts.expiredIncoming,
    expiredOutgoing: (d.expiredOutgoing ?? 0) + counts.expiredOutgoing,
  };
  if (d.lostOutgoing !== undefined) stats.datagrams.lostOutgoing = d.lostOutgoing;
  // The congestion window over the smoothed RTT: what the congestion controller lets out now.
  const window = native?.congestionWindow;
  const rtt = native?.smoothedRtt;
  stats.estimatedSendRate = window > 0 && rtt > 0 ? Math.round((window * 8) / (rtt / 1000)) : null;
  stats.atSendCapacity = Boolean(window > 0 && native.bytesInFlight >= window);
  return stats;
}

module.exports = { nativeStats, connectionStats };
