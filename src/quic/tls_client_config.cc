#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "quic/certificate_requirements.h"
#include "quic/detail/tls_gnutls.h"
#include "quic/detail/tls_root_store.h"
#include "quic/detail/tls_roots_verifier.h"
#include "quic/detail/tls_session.h"
#include "quic/detail/tls_session_state.h"

namespace wt::quic {

// Set on every session this configuration sets up, and freed after the last of them (see
// tls_gnutls.h): each session's state holds this Impl until gnutls_deinit.
struct ClientTlsConfig::Impl {
  detail::Credentials credentials;  // certificate type only: no client certificate, no trust list
  detail::Priority priority;
  std::shared_ptr<const CertificateVerifier> verifier;  // never null
};

namespace {

using detail::ClientSessionState;
using detail::tls_error;

bool is_ip_address(const std::string& name) {
  std::uint8_t buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

ByteView view_of(const gnutls_datum_t& d) { return {d.data, d.size}; }

// Runs the configuration's policy on the server's certificate chain. GnuTLS
// calls it once it has checked the CertificateVerify signature against the
// certificate's key, so no policy can skip the proof of key possession.
int verify_peer(gnutls_session_t session) noexcept {
  auto* state = dynamic_cast<ClientSessionState*>(detail::state_of(session));
  if (!state) return GNUTLS_E_CERTIFICATE_ERROR;
  try {
    if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_SERVER) != GNUTLS_CRT_X509) {
      state->failure = "not an X.509 certificate";
      return GNUTLS_E_CERTIFICATE_ERROR;
    }
    unsigned n = 0;
    const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &n);
    if (!peers || n == 0) {
      state->failure = "no certificate presented";
      return GNUTLS_E_CERTIFICATE_ERROR;
    }
    std::vector<ByteView> intermediates;
    intermediates.reserve(n - 1);
    for (unsigned i = 1; i < n; ++i) intermediates.push_back(view_of(peers[i]));
    auto verdict = state->config->verifier->verify(view_of(peers[0]), intermediates, state->server_name);
    if (verdict && state->custom_requirements) {
      verdict = check_custom_certificate_requirements(view_of(peers[0]), std::chrono::system_clock::now());
    }
    if (verdict) return 0;
    state->failure = verdict.error().empty() ? "certificate refused" : std::move(verdict).error();
  } catch (...) {
    state->failure = "certificate verifier failed";
  }
  return GNUTLS_E_CERTIFICATE_ERROR;
}

// On the server's Finished, when its EncryptedExtensions have been parsed (a
// hook runs before its own message is parsed): the server must have chosen
// "h3" (RFC 9001 section 8.1), which GnuTLS's mandatory flag enforces only on
// the server side.
int require_h3(gnutls_session_t session, unsigned, unsigned, unsigned incoming, const gnutls_datum_t*) noexcept {
  if (!incoming) return 0;
  gnutls_datum_t selected{nullptr, 0};
  if (gnutls_alpn_get_selected_protocol(session, &selected) < 0 || selected.size != kAlpnH3.size() ||
      std::memcmp(selected.data, kAlpnH3.data(), kAlpnH3.size()) != 0)
    return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  return 0;
}

Result<std::shared_ptr<const ClientTlsConfig>, TlsError> make_config(
    std::shared_ptr<const CertificateVerifier> verifier, std::string_view priority, detail::Credentials credentials) {
  auto compiled = detail::tls13_priority(priority);
  if (!compiled) return Err(std::move(compiled).error());
  auto impl = std::make_shared<ClientTlsConfig::Impl>();
  impl->credentials = std::move(credentials);
  impl->priority = std::move(compiled).value();
  impl->verifier = std::move(verifier);
  return std::make_shared<const ClientTlsConfig>(std::move(impl));
}

}  // namespace

ClientTlsConfig::ClientTlsConfig(std::shared_ptr<const Impl> impl, bool custom_requirements)
    : impl_(std::move(impl)), custom_requirements_(custom_requirements) {}
ClientTlsConfig::~ClientTlsConfig() = default;

std::shared_ptr<const ClientTlsConfig> ClientTlsConfig::with_custom_certificate_requirements() const {
  return std::make_shared<const ClientTlsConfig>(impl_, true);
}

Result<std::shared_ptr<const ClientTlsConfig>, TlsError> ClientTlsConfig::with_roots(RootStore roots,
                                                                                    std::string_view priority) {
  auto credentials = detail::new_credentials();
  if (!credentials) return Err(std::move(credentials).error());
  if (!roots.impl_ || !roots.impl_->list) return Err(tls_error(roots.impl_ ? roots.impl_->init_error : GNUTLS_E_MEMORY_ERROR));
  auto verifier = std::make_shared<const detail::RootsVerifier>(std::move(roots.impl_->list));
  return make_config(std::move(verifier), priority, std::move(credentials).value());
}

Result<std::shared_ptr<const ClientTlsConfig>, TlsError> ClientTlsConfig::with_verifier(
    std::shared_ptr<const CertificateVerifier> verifier, std::string_view priority) {
  if (!verifier) return Err(tls_error(GNUTLS_E_INVALID_REQUEST));
  auto credentials = detail::new_credentials();
  if (!credentials) return Err(std::move(credentials).error());
  return make_config(std::move(verifier), priority, std::move(credentials).value());
}

Result<void, TlsError> ClientTlsConfig::configure(gnutls_session_int* session, std::string_view server_name) const {
  auto state = std::make_unique<ClientSessionState>();
  state->config = impl_;
  state->server_name = std::string(server_name);
  state->custom_requirements = custom_requirements_;
  const std::string name = state->server_name;
  if (auto attached = detail::attach_state(session, std::move(state)); !attached) return attached;

  int rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, impl_->credentials.get());
  if (rv < 0) return Err(tls_error(rv));
  rv = gnutls_priority_set(session, impl_->priority.get());
  if (rv < 0) return Err(tls_error(rv));
  if (auto alpn = detail::set_alpn_h3(session); !alpn) return alpn;
  // SNI carries host names only (RFC 6066 section 3: literal addresses are not permitted).
  if (!name.empty() && !is_ip_address(name)) {
    rv = gnutls_server_name_set(session, GNUTLS_NAME_DNS, name.data(), name.size());
    if (rv < 0) return Err(tls_error(rv));
  }
  gnutls_session_set_verify_function(session, verify_peer);
  gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_FINISHED, GNUTLS_HOOK_PRE, require_h3);
  return {};
}

}  // namespace wt::quic
