/*
 * Works out which hashes a GnuTLS priority string makes available and decides whether a server
 * certificate is accepted. The shared provider is built once: GnuTLS compiles the string, its TLS
 * 1.3 suites are collected, and each suite's name yields its hash. ServerFingerprints asks its
 * provider for SHA-256, digests the end-entity certificate and searches its list for an equal
 * entry. Failures to hash or to match come back as text.
 */
#include "endpoint/crypto.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/c_handle.h"

namespace wt::endpoint {
namespace crypto {
namespace {

// The hash a TLS 1.3 cipher suite is defined with, from its IANA name
// (RFC 8446 appendix B.4: TLS_<AEAD>_<HASH>).
std::optional<HashAlgorithm> hash_of_suite(std::string_view name) {
  // TLS_AES_256_GCM_SHA384 gives Sha384. A name with neither ending gives nothing, and suites_of
  // leaves that suite out.
  if (name.ends_with("_SHA256")) return HashAlgorithm::Sha256;
  if (name.ends_with("_SHA384")) return HashAlgorithm::Sha384;
  return std::nullopt;
}

// The TLS 1.3 cipher suites that `priority` enables, in its order.
std::vector<CipherSuite> suites_of(const std::string& priority) {
  std::vector<CipherSuite> out;
  gnutls_priority_t raw = nullptr;
  // A string GnuTLS rejects yields an empty list, so sha256() later finds nothing and fingerprint
  // checks refuse.
  if (gnutls_priority_init2(&raw, priority.c_str(), nullptr, 0) < 0) return out;
  // Takes ownership only after a successful init and frees the priority on return; `raw` stays a
  // borrowed pointer for the loop.
  const CHandle<gnutls_priority_st, gnutls_priority_deinit> compiled(raw);
  for (unsigned i = 0;; ++i) {
    unsigned index = 0;
    int rv = gnutls_priority_get_cipher_suite_index(raw, i, &index);
    // The only way out of the loop: GnuTLS reports the end of the list with this code, while other
    // errors concern a single entry.
    if (rv == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
    if (rv < 0) continue;  // an entry this GnuTLS build cannot use
    gnutls_protocol_t min_version = GNUTLS_VERSION_UNKNOWN;
    const char* name = gnutls_cipher_suite_info(index, nullptr, nullptr, nullptr, nullptr, &min_version);
    if (!name || min_version != GNUTLS_TLS1_3) continue;
    if (auto hash = hash_of_suite(name)) out.push_back({name, *hash});
  }
  return out;
}

}  // namespace

Result<Bytes, quic::TlsError> Hash::digest(ByteView data) const {
  const gnutls_digest_algorithm_t algorithm =
      algorithm_ == HashAlgorithm::Sha256 ? GNUTLS_DIG_SHA256 : GNUTLS_DIG_SHA384;
  // gnutls_hash_fast takes no output length, so the buffer must already have the algorithm's full
  // digest size.
  Bytes out(gnutls_hash_get_len(algorithm));
  int rv = gnutls_hash_fast(algorithm, data.data(), data.size(), out.data());
  if (rv < 0) return Err(quic::TlsError{gnutls_strerror(rv)});
  return out;
}

// Availability follows the suites, not GnuTLS itself: a provider with only SHA-384 suites returns
// nothing.
std::optional<Hash> CryptoProvider::sha256() const {
  auto it = std::find_if(cipher_suites_.begin(), cipher_suites_.end(),
                         [](const CipherSuite& s) { return s.hash == HashAlgorithm::Sha256; });
  if (it == cipher_suites_.end()) return std::nullopt;
  return Hash(it->hash);
}

std::shared_ptr<const CryptoProvider> default_provider() {
  // Initialized on the first call, which C++ makes thread-safe; later calls share the same
  // immutable object.
  static const std::shared_ptr<const CryptoProvider> provider = [] {
    std::string priority(quic::kDefaultTlsPriority);
    // Must come before the next statement, which moves `priority` away.
    auto suites = suites_of(priority);
    return std::make_shared<const CryptoProvider>(std::move(priority), std::move(suites));
  }();
  return provider;
}

}  // namespace crypto

namespace {

std::string hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    // High nibble first: 0xAF becomes "af", and a 32-byte digest becomes 64 characters.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

// "unknown issuer" (what the roots policy says of a certificate it cannot trust), then the digest
// the server's certificate has, which is what a script compares with the hashes it pinned.
std::string mismatch_reason(ByteView digest, std::size_t pinned) {
  std::string reason = "unknown issuer: the server's certificate has SHA-256 " + hex(digest);
  if (pinned == 0) return reason + ", and no certificate hash is pinned";
  return reason + ", which matches none of the " + std::to_string(pinned) + " pinned hash" +
         (pinned == 1 ? "" : "es") + "; check that the server uses the certificate whose hash was pinned";
}

}  // namespace

Result<void, std::string> ServerFingerprints::verify(ByteView end_entity_der, std::span<const ByteView>,
                                                     std::string_view) const {
  // A null provider is treated like one without a SHA-256 suite.
  auto sha256 = provider_ ? provider_->sha256() : std::nullopt;
  if (!sha256)
    return Err(std::string("No SHA-256 backend available. The crypto provider offers no cipher suite with SHA-256."));
  auto digest = sha256->digest(end_entity_der);
  if (!digest) return Err(std::move(digest).error().text());
  // Compares length as well as content, so an entry that is not 32 bytes never matches.
  for (const Bytes& fingerprint : fingerprints_)
    if (fingerprint == *digest) return {};
  return Err(mismatch_reason(*digest, fingerprints_.size()));
}

Result<void, std::string> NoCertificateVerification::verify(ByteView, std::span<const ByteView>,
                                                            std::string_view) const {
  return {};
}

}  // namespace wt::endpoint
