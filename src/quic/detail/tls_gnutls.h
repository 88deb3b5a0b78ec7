#pragma once
// GnuTLS handles and helpers shared by the TLS configuration files of src/quic.
#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <string_view>

#include "base/bytes.h"
#include "base/c_handle.h"
#include "base/result.h"
#include "quic/tls_config.h"

namespace wt::quic::detail {

// Owners of GnuTLS objects. Teardown order: a session uses the credentials and the priority cache
// set on it without owning them, so both must be freed after every session they were set on; a
// configuration's Impl owns them and each session's state holds that Impl until gnutls_deinit
// (tls_session.h). A trust list, a credentials object and an abstract key own what was handed
// to them (certificates, keys) and free it with themselves.
inline void free_trust_list(gnutls_x509_trust_list_st* list) noexcept { gnutls_x509_trust_list_deinit(list, 1); }
inline void free_gnutls_memory(void* data) noexcept { gnutls_free(data); }

using Credentials = CHandle<gnutls_certificate_credentials_st, gnutls_certificate_free_credentials>;
using Priority = CHandle<gnutls_priority_st, gnutls_priority_deinit>;
using TrustList = CHandle<gnutls_x509_trust_list_st, free_trust_list>;  // with the certificates it took in
using X509Crt = CHandle<gnutls_x509_crt_int, gnutls_x509_crt_deinit>;
using X509Privkey = CHandle<gnutls_x509_privkey_int, gnutls_x509_privkey_deinit>;
using Privkey = CHandle<gnutls_privkey_st, gnutls_privkey_deinit>;
using Pubkey = CHandle<gnutls_pubkey_st, gnutls_pubkey_deinit>;
// Memory GnuTLS allocated for the caller (a gnutls_datum_t's data).
using GnutlsBytes = CHandle<unsigned char, free_gnutls_memory>;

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
