#pragma once
// Test certificates, generated with GnuTLS at test time (nothing on disk).
//
//   auto server = wt::test::self_signed(CertOptions().dns({"localhost"}).ip({"127.0.0.1"}));
//   ServerTlsConfig::create(server.chain_der, server.key_der);
//   auto pin = server.sha256();            // SHA-256 of the end-entity DER
//
//   auto ca = wt::test::CertificateAuthority::create();
//   auto leaf = ca.issue(CertOptions().dns({"example.test"}));
//   root_store.add_der(ca.cert_der());
//
// Every function throws std::runtime_error (with GnuTLS's message) when GnuTLS
// fails, so a broken fixture fails the test that called it.
//
// Also here: a TLS handshake between two GnuTLS sessions over an in-memory
// pipe, for testing TLS configurations without QUIC around them.
#include <gnutls/gnutls.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/c_handle.h"

namespace wt::test {

enum class KeyType { EcdsaP256, EcdsaP384, Rsa2048, Ed25519 };

// Human-readable name of a key type ("ECDSA P-256", ...), for test names.
const char* key_type_name(KeyType type);

struct CertOptions {
  // Subject alternative names. An empty list of both gives a certificate
  // without names (only a common name).
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses;  // text form: "127.0.0.1", "::1"
  KeyType key = KeyType::EcdsaP256;
  // Validity period; an unset point means now - 1 h (not_before) and now + 10 days (not_after).
  std::chrono::system_clock::time_point not_before{};
  std::chrono::system_clock::time_point not_after{};
  // Subject common name; empty means the first DNS name, else "wt test".
  std::string common_name;

  // Chainable setters, which spare callers g++'s missing-initializer warning
  // for designated initializers:  CertOptions().dns({"a.test"}).key_type(KeyType::Ed25519)
  CertOptions& dns(std::vector<std::string> names) { dns_names = std::move(names); return *this; }
  CertOptions& ip(std::vector<std::string> addresses) { ip_addresses = std::move(addresses); return *this; }
  CertOptions& key_type(KeyType type) { key = type; return *this; }
  CertOptions& valid(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to) {
    not_before = from;
    not_after = to;
    return *this;
  }
  CertOptions& cn(std::string name) { common_name = std::move(name); return *this; }
};

// A private key, DER (PKCS #8, unencrypted) and PEM ("PRIVATE KEY").
struct KeyPair {
  Bytes der;
  std::string pem;
};

// A certificate with its key: what a server is configured with.
struct GeneratedCert {
  std::vector<Bytes> chain_der;  // end-entity first, then intermediates (never the root)
  KeyPair key;
  std::string chain_pem;  // chain_der as PEM "CERTIFICATE" sections, same order

  const Bytes& cert_der() const { return chain_der.front(); }  // the end-entity certificate
  const Bytes& key_der() const { return key.der; }
  const std::string& key_pem() const { return key.pem; }
  // SHA-256 of the end-entity certificate's DER encoding (a certificate hash).
  Bytes sha256() const;
};

// A self-signed end-entity certificate (not a CA).
GeneratedCert self_signed(const CertOptions& options = {});

// A CA that issues end-entity certificates, or intermediate CAs.
class CertificateAuthority {
 public:
  // A self-signed root CA.
  static CertificateAuthority create(KeyType key = KeyType::EcdsaP256, std::string common_name = "wt test root CA");

  ~CertificateAuthority();
  CertificateAuthority(CertificateAuthority&&) noexcept;
  CertificateAuthority& operator=(CertificateAuthority&&) noexcept;

  // The CA's own certificate, DER and PEM.
  const Bytes& cert_der() const;
  const std::string& cert_pem() const;

  // An end-entity certificate signed by this CA; its chain is the end-entity
  // certificate followed by this CA's chain up to, but not including, the root.
  GeneratedCert issue(const CertOptions& options = {}) const;
  // An intermediate CA signed by this CA.
  CertificateAuthority intermediate(KeyType key = KeyType::EcdsaP256,
                                    std::string common_name = "wt test intermediate CA") const;

 private:
  struct Impl;
  explicit CertificateAuthority(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A fresh private key of the given type, unrelated to any certificate.
KeyPair generate_key(KeyType type);

// SHA-256 of `data`.
Bytes sha256(ByteView data);

// PEM text of DER certificates, one "CERTIFICATE" section each.
std::string certificates_pem(const std::vector<Bytes>& der);

// --- In-memory TLS handshakes ---

using TlsSession = CHandle<gnutls_session_int, gnutls_deinit>;

// gnutls_init with `flags` (GNUTLS_CLIENT or GNUTLS_SERVER, ...).
TlsSession new_tls_session(unsigned flags);

struct HandshakeOutcome {
  int client = GNUTLS_E_AGAIN;  // gnutls_handshake's last result on each side
  int server = GNUTLS_E_AGAIN;
  bool ok() const { return client == 0 && server == 0; }
};

// Runs the handshakes of two configured sessions against each other until each
// has finished or failed, or neither can move. A failing side sends its alert,
// as a QUIC stack does. Takes over both sessions' transport functions.
HandshakeOutcome run_handshake(gnutls_session_t client, gnutls_session_t server);

}  // namespace wt::test
