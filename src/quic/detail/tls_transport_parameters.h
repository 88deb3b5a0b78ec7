#pragma once
// The quic_transport_parameters TLS extension (RFC 9001 section 8.2) as a
// requirement of a server's TLS session: ngtcp2's GnuTLS glue reads the
// extension when a ClientHello carries it but lets a ClientHello without it
// through, and the connection then goes on with no transport parameters and no
// negotiated version (ngtcp2 asserts on that when it writes a 1-RTT packet).
#include <gnutls/gnutls.h>

namespace wt::quic::detail {

// Refuses a ClientHello without the extension: the handshake fails with
// GNUTLS_E_MISSING_EXTENSION and a missing_extension alert (which QUIC sends as
// CRYPTO_ERROR 0x016d). Takes the session's handshake hook.
void require_transport_parameters(gnutls_session_t session);

}  // namespace wt::quic::detail
