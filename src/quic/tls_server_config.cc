#include <cstring>
#include <string>
#include <vector>

#include "quic/detail/tls_gnutls.h"
#include "quic/detail/tls_session.h"
#include "quic/detail/tls_session_state.h"
#include "quic/detail/tls_test_config.h"

namespace wt::quic {

// Set on every session this configuration sets up, and freed after the last of them (see
// tls_gnutls.h): each session's state holds this Impl until gnutls_deinit.
struct ServerTlsConfig::Impl {
  detail::Credentials credentials;  // the one chain and key
  detail::Priority priority;
  std::string alpn{kAlpnH3};  // another protocol only in test configurations
};

namespace {

using detail::tls_error;

// After the ClientHello: a client that offered no ALPN at all gets past
// GnuTLS's mandatory flag, but QUIC requires "h3" to be negotiated (RFC 9001
// section 8.1).
int require_h3(gnutls_session_t session) noexcept {
  gnutls_datum_t selected{nullptr, 0};
  if (gnutls_alpn_get_selected_protocol(session, &selected) < 0 || selected.size != kAlpnH3.size() ||
      std::memcmp(selected.data, kAlpnH3.data(), kAlpnH3.size()) != 0)
    return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  return 0;
}

// Key types a TLS 1.3 server can sign with (RFC 8446 section 4.2.3).
bool supported_key(gnutls_privkey_t key) {
  unsigned bits = 0;
  switch (gnutls_privkey_get_pk_algorithm(key, &bits)) {
    case GNUTLS_PK_RSA:
    case GNUTLS_PK_RSA_PSS:
    case GNUTLS_PK_EDDSA_ED25519:
    case GNUTLS_PK_EDDSA_ED448:
      return true;
    case GNUTLS_PK_ECDSA: {
      gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
      if (gnutls_privkey_export_ecc_raw2(key, &curve, nullptr, nullptr, nullptr, 0) < 0) return false;
      return curve == GNUTLS_ECC_CURVE_SECP256R1 || curve == GNUTLS_ECC_CURVE_SECP384R1 ||
             curve == GNUTLS_ECC_CURVE_SECP521R1;
    }
    default:
      return false;
  }
}

Result<detail::Privkey, TlsError> parse_key(ByteView der) {
  gnutls_x509_privkey_t raw_x509 = nullptr;
  int rv = gnutls_x509_privkey_init(&raw_x509);
  if (rv < 0) return Err(tls_error(rv));
  detail::X509Privkey x509(raw_x509);
  gnutls_datum_t d = detail::datum_of(der);
  // PKCS #8 (unencrypted), PKCS #1 RSA or SEC 1 EC keys.
  rv = gnutls_x509_privkey_import2(raw_x509, &d, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN);
  if (rv < 0) return Err(tls_error(rv));
  gnutls_privkey_t raw = nullptr;
  rv = gnutls_privkey_init(&raw);
  if (rv < 0) return Err(tls_error(rv));
  detail::Privkey key(raw);
  rv = gnutls_privkey_import_x509(raw, raw_x509, GNUTLS_PRIVKEY_IMPORT_AUTO_RELEASE);
  if (rv < 0) return Err(tls_error(rv));
  x509.release();  // the abstract key frees it now
  return key;
}

// SHA-256 key ID of the public key in `pcert`, and of the public half of `key`.
Result<Bytes, TlsError> key_id(gnutls_pubkey_t pub) {
  Bytes id(32);
  std::size_t size = id.size();
  int rv = gnutls_pubkey_get_key_id(pub, GNUTLS_KEYID_USE_SHA256, id.data(), &size);
  if (rv < 0) return Err(tls_error(rv));
  id.resize(size);
  return id;
}

Result<void, TlsError> check_key_matches(const gnutls_pcert_st& end_entity, gnutls_privkey_t key) {
  gnutls_pubkey_t raw = nullptr;
  int rv = gnutls_pubkey_init(&raw);
  if (rv < 0) return Err(tls_error(rv));
  detail::Pubkey from_key(raw);
  rv = gnutls_pubkey_import_privkey(raw, key, 0, 0);
  if (rv < 0) return Err(tls_error(rv));
  auto a = key_id(end_entity.pubkey);
  if (!a) return Err(std::move(a).error());
  auto b = key_id(raw);
  if (!b) return Err(std::move(b).error());
  if (*a != *b) return Err(tls_error(GNUTLS_E_CERTIFICATE_KEY_MISMATCH));
  return {};
}

// Whether `credentials` took in a certificate chain with its key.
bool holds_key_pair(gnutls_certificate_credentials_t credentials) {
  gnutls_datum_t end_entity{nullptr, 0};  // GnuTLS's own copy, not ours to free
  return gnutls_certificate_get_crt_raw(credentials, 0, 0, &end_entity) >= 0;
}

// Parsed certificates, freed unless handed over to credentials. GnuTLS takes them in as one
// array of values, so they are owned here as an array rather than one handle each.
struct PcertList {
  std::vector<gnutls_pcert_st> certs;
  bool owned = true;
  ~PcertList() {
    if (owned)
      for (auto& c : certs) gnutls_pcert_deinit(&c);
  }
};

}  // namespace

ServerTlsConfig::ServerTlsConfig(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
ServerTlsConfig::~ServerTlsConfig() = default;

namespace {

Result<std::shared_ptr<ServerTlsConfig::Impl>, TlsError> build(std::vector<Bytes> chain_der, Bytes key_der,
                                                               std::string_view priority) {
  // GnuTLS would say "Insufficient credentials for that request.", which points nowhere.
  if (chain_der.empty()) return Err(TlsError{"no certificate: the certificate chain is empty"});
  auto compiled = detail::tls13_priority(priority);
  if (!compiled) return Err(std::move(compiled).error());

  PcertList pcerts;
  pcerts.certs.reserve(chain_der.size());
  for (const Bytes& der : chain_der) {
    gnutls_pcert_st pcert{};
    gnutls_datum_t d = detail::datum_of(der);
    int rv = gnutls_pcert_import_x509_raw(&pcert, &d, GNUTLS_X509_FMT_DER, 0);
    if (rv < 0) {
      return Err(TlsError{std::string(gnutls_strerror(rv)) + " (certificate " +
                          std::to_string(pcerts.certs.size() + 1) + " of the chain is not a valid X.509 certificate)"});
    }
    pcerts.certs.push_back(pcert);
  }
  auto key = parse_key(key_der);
  if (!key) {
    return Err(TlsError{key.error().message +
                        " (the private key is not an unencrypted PKCS #8, PKCS #1 or SEC 1 key)"});
  }
  if (!supported_key(key->get())) {
    return Err(TlsError{std::string(gnutls_strerror(GNUTLS_E_UNKNOWN_PK_ALGORITHM)) +
                        " (a TLS 1.3 server signs with an RSA, ECDSA P-256, P-384 or P-521, Ed25519 or Ed448 key)"});
  }
  if (auto match = check_key_matches(pcerts.certs.front(), key->get()); !match) return Err(std::move(match).error());

  auto credentials = detail::new_credentials();
  if (!credentials) return Err(std::move(credentials).error());
  // On success the credentials own the parsed certificates and the key. On failure it depends on
  // where GnuTLS failed, as it takes the pair in before its last checks: the credentials, fresh
  // here, hold a pair only if this call put it there.
  int rv = gnutls_certificate_set_key(credentials->get(), nullptr, 0, pcerts.certs.data(),
                                      static_cast<int>(pcerts.certs.size()), key->get());
  if (rv >= 0 || holds_key_pair(credentials->get())) {
    pcerts.owned = false;
    key->release();
  }
  if (rv < 0) return Err(tls_error(rv));

  auto impl = std::make_shared<ServerTlsConfig::Impl>();
  impl->credentials = std::move(credentials).value();
  impl->priority = std::move(compiled).value();
  return impl;
}

}  // namespace

Result<std::shared_ptr<const ServerTlsConfig>, TlsError> ServerTlsConfig::create(std::vector<Bytes> chain_der,
                                                                                Bytes key_der,
                                                                                std::string_view priority) {
  auto impl = build(std::move(chain_der), std::move(key_der), priority);
  if (!impl) return Err(std::move(impl).error());
  return std::make_shared<const ServerTlsConfig>(std::move(impl).value());
}

Result<void, TlsError> ServerTlsConfig::configure(gnutls_session_int* session) const {
  auto state = std::make_unique<detail::ServerSessionState>();
  state->config = impl_;
  if (auto attached = detail::attach_state(session, std::move(state)); !attached) return attached;
  int rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, impl_->credentials.get());
  if (rv < 0) return Err(tls_error(rv));
  rv = gnutls_priority_set(session, impl_->priority.get());
  if (rv < 0) return Err(tls_error(rv));
  if (auto alpn = detail::set_alpn(session, impl_->alpn); !alpn) return alpn;
  gnutls_certificate_server_set_request(session, GNUTLS_CERT_IGNORE);
  if (impl_->alpn == kAlpnH3) gnutls_handshake_set_post_client_hello_function(session, require_h3);
  return {};
}

namespace detail {

Result<std::shared_ptr<const ServerTlsConfig>, TlsError> server_tls_with_alpn(std::vector<Bytes> chain_der,
                                                                             Bytes key_der, std::string alpn) {
  auto impl = build(std::move(chain_der), std::move(key_der), kDefaultTlsPriority);
  if (!impl) return Err(std::move(impl).error());
  (*impl)->alpn = std::move(alpn);
  return std::make_shared<const ServerTlsConfig>(std::move(impl).value());
}

}  // namespace detail

}  // namespace wt::quic
