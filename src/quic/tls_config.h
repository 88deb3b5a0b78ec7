#pragma once
// TLS 1.3 configurations of QUIC connections, with GnuTLS underneath (none of
// its types appear here).
//
//   RootStore roots;
//   roots.add_der(ca_der);
//   auto client = ClientTlsConfig::with_roots(std::move(roots));     // chain + name checks
//   auto pinned = ClientTlsConfig::with_verifier(my_verifier);       // any policy
//   auto server = ServerTlsConfig::create({leaf_der, intermediate_der}, key_der);
//
// Both sides offer and accept exactly the ALPN protocol "h3" and only TLS 1.3.
// A configuration is immutable once made and may be shared by any number of
// connections on any threads. In every client policy the server still proves
// possession of its certificate's key: GnuTLS verifies the handshake signature
// itself, and a verifier only judges the certificate.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

// GnuTLS's session (gnutls_session_t points to it); see quic/detail/tls_session.h.
struct gnutls_session_int;

namespace wt::quic {

// A failure reported by the TLS library.
struct TlsError {
  std::string message;  // the library's own message, e.g. "The request is invalid."

  std::string text() const { return "GnuTLS error: " + message; }
  friend bool operator==(const TlsError&, const TlsError&) = default;
};

// The single ALPN protocol, HTTP/3 (RFC 9114 section 3.1).
inline constexpr std::string_view kAlpnH3 = "h3";

// GnuTLS's default algorithms limited to TLS 1.3, without the middlebox
// compatibility mode that QUIC forbids (RFC 9001 section 8.4).
// AES-128-GCM first: TLS 1.3's mandatory suite (RFC 8446 section 9.1), and with
// AES-NI cheaper per packet than AES-256-GCM, which GnuTLS's NORMAL puts first.
// No CCM_8: QUIC must not use TLS_AES_128_CCM_8_SHA256 (RFC 9001 section 5.3).
// X25519 first among the key-exchange groups (NORMAL puts P-256 first): browsers send an X25519
// share, and in nettle it costs a fraction of a P-256 exchange, which is most of a handshake's
// CPU after the signature. The other groups keep NORMAL's order.
inline constexpr std::string_view kDefaultTlsPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:+GROUP-X448:"
    "+GROUP-FFDHE2048:+GROUP-FFDHE3072:+GROUP-FFDHE4096:+GROUP-FFDHE6144:+GROUP-FFDHE8192:"
    "%DISABLE_TLS13_COMPAT_MODE";

// Judges a server's certificate on the client. Shared and immutable: verify may
// run on several transport threads at once.
class CertificateVerifier {
 public:
  virtual ~CertificateVerifier() = default;

  // `end_entity_der`: the server's certificate; `intermediates`: the rest of
  // the chain it sent, in its order; `server_name`: the name the client
  // connects to, a DNS name or an IP address in text form. The views are valid
  // only during the call. An error is the reason for refusing the certificate
  // (e.g. "unknown issuer"); the handshake then fails with a bad-certificate
  // alert and the reason appears in the connection error as
  // "invalid peer certificate: <reason>".
  virtual Result<void, std::string> verify(ByteView end_entity_der, std::span<const ByteView> intermediates,
                                           std::string_view server_name) const = 0;
};

// Trusted root certificates (a GnuTLS trust list), filled before it is handed
// to ClientTlsConfig::with_roots. Movable, not copyable.
class RootStore {
 public:
  struct Impl;

  RootStore();
  ~RootStore();
  RootStore(RootStore&&) noexcept;
  RootStore& operator=(RootStore&&) noexcept;

  // Adds one DER certificate as a trust anchor; fails for bytes that are not a
  // certificate. Adding a certificate again keeps one copy.
  Result<void, TlsError> add_der(ByteView certificate_der);
  // How many add_der calls succeeded.
  std::size_t size() const noexcept;

 private:
  friend class ClientTlsConfig;
  std::unique_ptr<Impl> impl_;
};

class ClientTlsConfig {
 public:
  struct Impl;

  // Verifies the server's chain against `roots` (validity period, signatures,
  // key usage) and that the certificate names the server: a DNS name against
  // its DNS names, an IP address against its IP addresses. `priority` is a
  // GnuTLS priority string; one that allows any version besides TLS 1.3 is refused.
  static Result<std::shared_ptr<const ClientTlsConfig>, TlsError> with_roots(
      RootStore roots, std::string_view priority = kDefaultTlsPriority);
  // Leaves the judgement of the certificate to `verifier` (not null).
  static Result<std::shared_ptr<const ClientTlsConfig>, TlsError> with_verifier(
      std::shared_ptr<const CertificateVerifier> verifier, std::string_view priority = kDefaultTlsPriority);

  // This configuration, whose connections also hold the server's end-entity certificate to the
  // W3C WebTransport custom certificate requirements (quic/certificate_requirements.h) once its
  // policy has accepted it; a refusal fails the handshake like the policy's own. Cheap: it shares
  // everything else with this one.
  std::shared_ptr<const ClientTlsConfig> with_custom_certificate_requirements() const;
  bool applies_custom_certificate_requirements() const noexcept { return custom_requirements_; }

  // For the QUIC layer, see quic/detail/tls_session.h: sets up a GnuTLS client
  // session made by gnutls_init and ngtcp2_crypto_gnutls_configure_client_session.
  Result<void, TlsError> configure(gnutls_session_int* session, std::string_view server_name) const;

  explicit ClientTlsConfig(std::shared_ptr<const Impl> impl, bool custom_requirements = false);
  ~ClientTlsConfig();

 private:
  std::shared_ptr<const Impl> impl_;
  bool custom_requirements_;  // see with_custom_certificate_requirements
};

class ServerTlsConfig {
 public:
  struct Impl;

  // One certificate chain (DER, end-entity first) and its private key (DER:
  // PKCS #8, or the PKCS #1 / SEC 1 forms). RSA, ECDSA P-256 / P-384 and
  // Ed25519 keys. Refused: an empty chain, unparsable certificates or key, a
  // key that does not belong to the end-entity certificate, a priority string
  // that allows any version besides TLS 1.3. No client certificate is requested.
  static Result<std::shared_ptr<const ServerTlsConfig>, TlsError> create(
      std::vector<Bytes> chain_der, Bytes key_der, std::string_view priority = kDefaultTlsPriority);

  // For the QUIC layer, see quic/detail/tls_session.h: sets up a GnuTLS server
  // session made by gnutls_init and ngtcp2_crypto_gnutls_configure_server_session.
  Result<void, TlsError> configure(gnutls_session_int* session) const;

  explicit ServerTlsConfig(std::shared_ptr<const Impl> impl);
  ~ServerTlsConfig();

 private:
  std::shared_ptr<const Impl> impl_;
};

}  // namespace wt::quic
