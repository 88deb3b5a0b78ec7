#include "quic/detail/tls_transport_parameters.h"

namespace wt::quic::detail {
namespace {

// The extension's code point in QUIC version 1 (RFC 9001 section 8.2).
constexpr unsigned kTransportParameters = 0x39;

int note_extension(void* found, unsigned tls_id, const unsigned char*, unsigned) {
  if (tls_id == kTransportParameters) *static_cast<bool*>(found) = true;
  return 0;
}

int check_client_hello(gnutls_session_t, unsigned htype, unsigned when, unsigned incoming,
                       const gnutls_datum_t* message) {
  if (htype != GNUTLS_HANDSHAKE_CLIENT_HELLO || when != GNUTLS_HOOK_PRE || !incoming) return 0;
  bool found = false;
  int rv = gnutls_ext_raw_parse(&found, note_extension, message, GNUTLS_EXT_RAW_FLAG_TLS_CLIENT_HELLO);
  if (rv < 0) return rv;  // malformed: GnuTLS's own parsing would refuse it too
  return found ? 0 : GNUTLS_E_MISSING_EXTENSION;
}

}  // namespace

void require_transport_parameters(gnutls_session_t session) {
  gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_PRE, check_client_hello);
}

}  // namespace wt::quic::detail
