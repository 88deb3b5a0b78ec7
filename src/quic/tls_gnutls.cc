/*
 * Turns GnuTLS's C conventions into Result values and owning handles for the TLS code above it. A
 * negative return code becomes a TlsError with the library's own text, and a raw handle goes into
 * its wrapper as soon as its init call succeeds, so that a later error return frees it.
 */
#include "quic/detail/tls_gnutls.h"

#include <string>

namespace wt::quic::detail {

TlsError tls_error(int rv) { return TlsError{gnutls_strerror(rv)}; }

Result<Credentials, TlsError> new_credentials() {
  gnutls_certificate_credentials_t raw = nullptr;
  int rv = gnutls_certificate_allocate_credentials(&raw);
  if (rv < 0) return Err(tls_error(rv));
  return Credentials(raw);
}

Result<Priority, TlsError> tls13_priority(std::string_view priority) {
  const std::string text(priority);  // GnuTLS wants a NUL-terminated string
  gnutls_priority_t raw = nullptr;
  const char* err_pos = nullptr;
  int rv = gnutls_priority_init2(&raw, text.c_str(), &err_pos, 0);
  if (rv < 0) {
    std::string message = gnutls_strerror(rv);
    if (err_pos) message += " (at \"" + std::string(err_pos) + "\")";
    return Err(TlsError{std::move(message)});
  }
  // Owned before the version checks, so that a string refused below still has its compiled form
  // freed.
  Priority compiled(raw);
  const unsigned* versions = nullptr;
  int n = gnutls_priority_protocol_list(raw, &versions);
  if (n <= 0) return Err(TlsError{"the priority string enables no protocol version"});
  // One other version is enough to refuse the string: plain "NORMAL" also enables TLS 1.2 and
  // fails here, while kDefaultTlsPriority clears all versions before adding TLS 1.3.
  for (int i = 0; i < n; ++i)
    if (versions[i] != GNUTLS_TLS1_3)
      return Err(TlsError{"the priority string enables protocol versions other than TLS 1.3"});
  return compiled;
}

Result<void, TlsError> set_alpn(gnutls_session_t session, std::string_view protocol) {
  gnutls_datum_t p = datum_of(as_bytes(protocol));
  int rv = gnutls_alpn_set_protocols(session, &p, 1, GNUTLS_ALPN_MANDATORY);
  if (rv < 0) return Err(tls_error(rv));
  return {};
}

Result<void, TlsError> set_alpn_h3(gnutls_session_t session) { return set_alpn(session, kAlpnH3); }

Result<X509Crt, TlsError> parse_certificate(ByteView der) {
  gnutls_x509_crt_t raw = nullptr;
  int rv = gnutls_x509_crt_init(&raw);
  if (rv < 0) return Err(tls_error(rv));
  X509Crt crt(raw);
  gnutls_datum_t d = datum_of(der);
  rv = gnutls_x509_crt_import(raw, &d, GNUTLS_X509_FMT_DER);
  if (rv < 0) return Err(tls_error(rv));
  return crt;
}

}  // namespace wt::quic::detail
