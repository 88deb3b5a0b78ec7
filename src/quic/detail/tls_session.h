#pragma once
// The QUIC layer's side of the TLS configurations: only src/quic .cc files
// (and tests) include this, as it brings in GnuTLS.
//
// Setting up a connection's TLS session:
//
//   gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA);
//   ngtcp2_crypto_gnutls_configure_client_session(session);
//   auto ok = client_config->configure(session, server_name);   // or server_config->configure(session)
//   gnutls_session_set_ptr(session, &conn_ref);                 // ngtcp2's, untouched by configure
//
// configure sets the credentials, the priority string (TLS 1.3 only), the ALPN
// list {"h3"} (mandatory: a peer without "h3" fails the handshake with a
// no_application_protocol alert), and on the client the server name (SNI, sent
// only for a DNS name, never for an IP address) and the certificate check of the
// configuration's policy. It keeps what the session needs from the
// configuration alive until gnutls_deinit, so the caller need not hold the
// configuration for the session's lifetime. It uses neither the session pointer
// (gnutls_session_set_ptr) nor the transport functions.
//
// Thread rule: a session is used by one thread at a time (its connection's
// strand); configurations are shared and immutable.
#include <gnutls/gnutls.h>

#include <string>

#include "quic/tls_config.h"

namespace wt::quic::detail {

// After a failed handshake on a client session: why the server's certificate
// was refused, e.g. "invalid peer certificate: unknown issuer". Empty when the
// certificate was not refused (the failure had another cause) or the session
// was not configured by ClientTlsConfig::configure.
std::string tls_failure_reason(gnutls_session_t session);

}  // namespace wt::quic::detail
