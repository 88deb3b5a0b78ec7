#pragma once
// The liveness values a script may choose for a client or a server: the idle timeout, keep-alive
// PINGs and the handshake timeout. Unset values keep the transport's defaults (30 s idle timeout,
// no keep-alive, the handshake bounded by the idle timeout).
#include <chrono>
#include <optional>

#include "quic/transport_config.h"

namespace wt::endpoint {

struct Liveness {
  std::optional<std::chrono::milliseconds> idle_timeout{};
  std::optional<std::chrono::milliseconds> keep_alive{};  // zero: none
  std::optional<std::chrono::milliseconds> handshake_timeout{};

  // Writes the values that are set into `transport`.
  void apply(quic::TransportConfig& transport) const;
};

// How long a whole connection set-up may take: the QUIC handshake, the SETTINGS exchange and the
// CONNECT exchange. The handshake timeout when one is set; otherwise, with keep-alive, the idle
// timeout (PINGs would keep a peer that never answers the CONNECT request from timing out);
// otherwise none, the idle timeout ending a peer that falls silent.
std::optional<std::chrono::milliseconds> setup_deadline(const quic::TransportConfig& transport);

}  // namespace wt::endpoint
