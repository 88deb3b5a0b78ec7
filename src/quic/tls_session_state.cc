#include "quic/detail/tls_session_state.h"

#include "quic/detail/tls_gnutls.h"
#include "quic/detail/tls_session.h"

namespace wt::quic::detail {
namespace {

// The extension that carries the state. 65280 is the ExtensionType code point
// reserved for private use (RFC 8446 section 11, IANA TLS ExtensionType
// Values); with no send function it never appears on the wire.
constexpr int kStateExtension = 65280;

void delete_state(gnutls_ext_priv_data_t data) { delete static_cast<SessionState*>(data); }

// A server ignores the extension in a ClientHello, as it would an unknown one.
// (A client never gets here: GnuTLS refuses an extension it did not send.)
int ignore_extension(gnutls_session_t, const unsigned char*, size_t) { return 0; }

}  // namespace

Result<void, TlsError> attach_state(gnutls_session_t session, std::unique_ptr<SessionState> state) {
  int rv = gnutls_session_ext_register(session, "wt session state", kStateExtension, GNUTLS_EXT_TLS,
                                       ignore_extension, nullptr, delete_state, nullptr, nullptr, 0);
  if (rv < 0) return Err(tls_error(rv));
  gnutls_ext_set_data(session, kStateExtension, state.release());
  return {};
}

SessionState* state_of(gnutls_session_t session) noexcept {
  gnutls_ext_priv_data_t data = nullptr;
  if (gnutls_ext_get_data(session, kStateExtension, &data) < 0) return nullptr;
  return static_cast<SessionState*>(data);
}

std::string tls_failure_reason(gnutls_session_t session) {
  auto* client = dynamic_cast<ClientSessionState*>(state_of(session));
  if (!client || client->failure.empty()) return {};
  return "invalid peer certificate: " + client->failure;
}

}  // namespace wt::quic::detail
