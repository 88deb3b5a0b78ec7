#pragma once
// What both QUIC fuzz targets run with: one io_context per input, driven by
// hand, and TLS configurations made once.
#include <memory>

#include <asio/io_context.hpp>

#include "quic/tls_config.h"
#include "quic/transport_config.h"

namespace wt::fuzz {

// Runs every handler that is ready, again and again until none is: the packets
// sent so far have been read and answered. Timers not yet due stay pending,
// so nothing waits on the clock.
inline void settle(asio::io_context& io) {
  while (io.poll() > 0) {
  }
}

// A server with a self-signed ECDSA P-256 certificate for "localhost".
const std::shared_ptr<const quic::ServerTlsConfig>& server_tls();
// A client that would accept any certificate.
const std::shared_ptr<const quic::ClientTlsConfig>& client_tls();
// The defaults, without UDP offloads: every datagram stays one datagram.
quic::TransportConfig fuzz_transport();

}  // namespace wt::fuzz
