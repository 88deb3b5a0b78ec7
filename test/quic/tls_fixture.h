#pragma once
// TLS material for the QUIC tests: generated certificates, a pinning verifier,
// and client/server configurations over them.
#include <memory>
#include <string>

#include "base/bytes.h"
#include "quic/quic_endpoint.h"
#include "quic/tls_config.h"
#include "support/certs.h"

namespace wt::quic::test {

using wt::test::GeneratedCert;

inline const GeneratedCert& shared_cert() {
  static const GeneratedCert cert = wt::test::self_signed();
  return cert;
}

// Accepts the certificate whose SHA-256 is `hash`; any other is refused.
class PinnedVerifier final : public CertificateVerifier {
 public:
  explicit PinnedVerifier(Bytes hash) : hash_(std::move(hash)) {}
  Result<void, std::string> verify(ByteView der, std::span<const ByteView>, std::string_view) const override {
    if (wt::test::sha256(der) == hash_) return {};
    return Err(std::string("certificate hash mismatch"));
  }

 private:
  Bytes hash_;
};

inline ClientConfig client_config(const GeneratedCert& cert = shared_cert(), TransportConfig transport = {}) {
  return ClientConfig{*ClientTlsConfig::with_verifier(std::make_shared<PinnedVerifier>(cert.sha256())), transport};
}

inline ServerConfig server_config(const GeneratedCert& cert = shared_cert(), TransportConfig transport = {}) {
  return ServerConfig{*ServerTlsConfig::create(cert.chain_der, cert.key_der()), transport};
}

inline GeneratedCert other_cert() { return wt::test::self_signed(); }

}  // namespace wt::quic::test
