#pragma once
// GnuTLS handles and helpers shared by the TLS configuration files of src/quic.
#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <memory>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "quic/tls_config.h"

namespace wt::quic::detail {

struct CredentialsDeleter {
  void operator()(gnutls_certificate_credentials_st* p) const noexcept { gnutls_certificate_free_credentials(p); }
};
struct PriorityDeleter {
  void operator()(gnutls_priority_st* p) const noexcept { gnutls_priority_deinit(p); }
};
struct TrustListDeleter {
  // Also frees the certificates the list took in.
  void operator()(gnutls_x509_trust_list_st* p) const noexcept { gnutls_x509_trust_list_deinit(p, 1); }
};
struct X509CrtDeleter {
  void operator()(gnutls_x509_crt_int* p) const noexcept { gnutls_x509_crt_deinit(p); }
};
struct PrivkeyDeleter {
  void operator()(gnutls_privkey_st* p) const noexcept { gnutls_privkey_deinit(p); }
};
struct PubkeyDeleter {
  void operator()(gnutls_pubkey_st* p) const noexcept { gnutls_pubkey_deinit(p); }
};

using Credentials = std::unique_ptr<gnutls_certificate_credentials_st, CredentialsDeleter>;
using Priority = std::unique_ptr<gnutls_priority_st, PriorityDeleter>;
using TrustList = std::unique_ptr<gnutls_x509_trust_list_st, TrustListDeleter>;
using X509Crt = std::unique_ptr<gnutls_x509_crt_int, X509CrtDeleter>;
using Privkey = std::unique_ptr<gnutls_privkey_st, PrivkeyDeleter>;
using Pubkey = std::unique_ptr<gnutls_pubkey_st, PubkeyDeleter>;

// The TlsError of a GnuTLS return code.
TlsError tls_error(int rv);

// A borrowed GnuTLS view of bytes (GnuTLS does not write through it).
inline gnutls_datum_t datum_of(ByteView bytes) noexcept {
  return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())};
}

Result<Credentials, TlsError> new_credentials();

// Compiles a priority string, refusing one that enables any protocol version
// besides TLS 1.3.
Result<Priority, TlsError> tls13_priority(std::string_view priority);

// Offers (client) or accepts (server) exactly "h3", mandatory.
Result<void, TlsError> set_alpn_h3(gnutls_session_t session);
// Offers or accepts exactly `protocol`, mandatory.
Result<void, TlsError> set_alpn(gnutls_session_t session, std::string_view protocol);

// Parses one DER certificate.
Result<X509Crt, TlsError> parse_certificate(ByteView der);

}  // namespace wt::quic::detail
