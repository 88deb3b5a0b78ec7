/*
 * Overlays the chosen timeouts on a transport config and derives the set-up deadline from the
 * merged values, so apply must run first.
 */
#include "endpoint/liveness.h"

namespace wt::endpoint {

void Liveness::apply(quic::TransportConfig& transport) const {
  if (idle_timeout) transport.idle_timeout = *idle_timeout;
  if (keep_alive) transport.keep_alive = *keep_alive;
  if (handshake_timeout) transport.handshake_timeout = *handshake_timeout;
}

std::optional<std::chrono::milliseconds> setup_deadline(const quic::TransportConfig& transport) {
  if (transport.handshake_timeout.count() > 0) return transport.handshake_timeout;
  // Handshake 0, keep-alive 10 s and idle 30 s give 30 s; with idle 0 there is no deadline.
  if (transport.keep_alive.count() > 0 && transport.idle_timeout.count() > 0) return transport.idle_timeout;
  return std::nullopt;
}

}  // namespace wt::endpoint
