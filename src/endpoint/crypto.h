#pragma once
// The TLS crypto provider of the endpoints, and the two certificate verifiers
// a client can use instead of the system roots.
//
//   auto provider = crypto::default_provider();
//   auto pinned = std::make_shared<ServerFingerprints>(hashes, provider);
//   auto config = quic::ClientTlsConfig::with_verifier(pinned, provider->priority());
//
// Providers and verifiers are immutable and shared; verify runs on transport
// threads, several at once.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "quic/tls_config.h"

namespace wt::endpoint {
namespace crypto {

enum class HashAlgorithm { Sha256, Sha384 };

// One hash function of a provider.
class Hash {
 public:
  explicit Hash(HashAlgorithm algorithm) : algorithm_(algorithm) {}
  HashAlgorithm algorithm() const noexcept { return algorithm_; }
  // The digest of `data` (32 bytes for SHA-256, 48 for SHA-384).
  Result<Bytes, quic::TlsError> digest(ByteView data) const;

 private:
  HashAlgorithm algorithm_;
};

// A TLS 1.3 cipher suite (RFC 8446 appendix B.4) and the hash it is defined with.
struct CipherSuite {
  std::string name;  // IANA name, e.g. "TLS_AES_128_GCM_SHA256"
  HashAlgorithm hash;
  friend bool operator==(const CipherSuite&, const CipherSuite&) = default;
};

// The algorithms TLS runs with: a GnuTLS priority string limited to TLS 1.3,
// and the cipher suites it enables, in preference order.
class CryptoProvider {
 public:
  CryptoProvider(std::string priority, std::vector<CipherSuite> cipher_suites)
      : priority_(std::move(priority)), cipher_suites_(std::move(cipher_suites)) {}

  const std::string& priority() const noexcept { return priority_; }
  std::span<const CipherSuite> cipher_suites() const noexcept { return cipher_suites_; }
  // The hash of the first cipher suite whose hash is SHA-256, or none.
  std::optional<Hash> sha256() const;

 private:
  std::string priority_;
  std::vector<CipherSuite> cipher_suites_;
};

// GnuTLS's default cipher suites, key-exchange groups and signature algorithms,
// TLS 1.3 only (quic::kDefaultTlsPriority). One shared instance per process.
std::shared_ptr<const CryptoProvider> default_provider();

}  // namespace crypto

// Accepts exactly the server certificates whose SHA-256, over the end-entity
// certificate's DER bytes, equals one of `fingerprints` (the W3C WebTransport
// serverCertificateHashes). Intermediates, the server name, validity and
// extensions are not examined; the server still proves possession of the key.
// No match, an empty list, or entries not 32 bytes long: refused as
// "unknown issuer: " followed by the certificate's digest in hexadecimal and
// how many hashes are pinned.
class ServerFingerprints final : public quic::CertificateVerifier {
 public:
  ServerFingerprints(std::vector<Bytes> fingerprints, std::shared_ptr<const crypto::CryptoProvider> provider)
      : fingerprints_(std::move(fingerprints)), provider_(std::move(provider)) {}

  // Refuses with a reason beginning "No SHA-256 backend available." when the
  // provider has no SHA-256 cipher suite.
  Result<void, std::string> verify(ByteView end_entity_der, std::span<const ByteView> intermediates,
                                   std::string_view server_name) const override;

  const std::vector<Bytes>& fingerprints() const noexcept { return fingerprints_; }

 private:
  std::vector<Bytes> fingerprints_;
  std::shared_ptr<const crypto::CryptoProvider> provider_;
};

// Accepts every server certificate. The handshake signature is still verified,
// so the server must hold the key of the certificate it sends.
class NoCertificateVerification final : public quic::CertificateVerifier {
 public:
  explicit NoCertificateVerification(std::shared_ptr<const crypto::CryptoProvider> provider)
      : provider_(std::move(provider)) {}

  Result<void, std::string> verify(ByteView end_entity_der, std::span<const ByteView> intermediates,
                                   std::string_view server_name) const override;

 private:
  std::shared_ptr<const crypto::CryptoProvider> provider_;
};

}  // namespace wt::endpoint
