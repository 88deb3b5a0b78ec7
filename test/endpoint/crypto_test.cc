// The crypto provider and the two custom certificate verifiers.
#include "endpoint/crypto.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "quic/detail/tls_session.h"
#include "quic/tls_config.h"
#include "support/certs.h"

namespace wt::endpoint {
namespace {

using wt::test::CertOptions;
using wt::test::KeyType;

// Writes two lower-case digits for each byte, high half first: 0xba gives 11 and 10, so "ba". The
// comma operator keeps both appends in the one loop statement.
std::string hex(const Bytes& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

// What a pinned client says of a server certificate whose SHA-256 is `digest`: the digest, so that
// a script can compare it with what it pinned.
std::string refusal(const Bytes& digest, std::size_t pinned) {
  std::string out = "unknown issuer: the server's certificate has SHA-256 " + hex(digest);
  if (pinned == 0) return out + ", and no certificate hash is pinned";
  // The count is the length of the list as given, including entries that could never match: a list
  // holding just a truncated hash still reads "1 pinned hash".
  return out + ", which matches none of the " + std::to_string(pinned) + (pinned == 1 ? " pinned hash" : " pinned hashes") +
         "; check that the server uses the certificate whose hash was pinned";
}

TEST(CryptoProvider, DefaultIsSharedTls13WithSha256) {
  auto provider = crypto::default_provider();
  ASSERT_TRUE(provider);
  // Compares the pointers, so a second call has to return the same object and not an equal copy.
  EXPECT_EQ(provider, crypto::default_provider());
  EXPECT_EQ(provider->priority(), quic::kDefaultTlsPriority);
  // The loop below would pass without checking anything if the list were empty.
  ASSERT_FALSE(provider->cipher_suites().empty());
  // With start position 0, rfind can match only at the beginning, so a result of 0 means that the
  // name starts with "TLS_".
  for (const auto& suite : provider->cipher_suites()) EXPECT_EQ(suite.name.rfind("TLS_", 0), 0u) << suite.name;
  auto sha256 = provider->sha256();
  ASSERT_TRUE(sha256);
  auto digest = sha256->digest(as_bytes("abc"));
  ASSERT_TRUE(digest);
  // FIPS 180-2 appendix B.1.
  EXPECT_EQ(*digest, (Bytes{0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22,
                            0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00,
                            0x15, 0xad}));
}

TEST(CryptoProvider, Sha256ComesFromTheFirstSha256Suite) {
  crypto::CryptoProvider only384("NORMAL", {{"TLS_AES_256_GCM_SHA384", crypto::HashAlgorithm::Sha384}});
  EXPECT_FALSE(only384.sha256());
  // The SHA-384 suite comes first, so sha256() has to look past it instead of judging by the first
  // entry.
  crypto::CryptoProvider mixed("NORMAL", {{"TLS_AES_256_GCM_SHA384", crypto::HashAlgorithm::Sha384},
                                          {"TLS_AES_128_GCM_SHA256", crypto::HashAlgorithm::Sha256}});
  ASSERT_TRUE(mixed.sha256());
  EXPECT_EQ(mixed.sha256()->algorithm(), crypto::HashAlgorithm::Sha256);
}

TEST(ServerFingerprints, ComparesSha256OfTheEndEntityCertificate) {
  auto cert = wt::test::self_signed();
  // The cases that expect no match rely on two calls giving certificates with different hashes.
  auto other = wt::test::self_signed();
  Bytes hash = cert.sha256();
  // This one has 31 bytes and the next 33, around the right length of 32. A comparison that
  // stopped at the shorter of two lengths would accept both.
  Bytes truncated(hash.begin(), hash.end() - 1);
  Bytes extended = hash;
  extended.push_back(0);
  struct Case {
    const char* name;
    std::vector<Bytes> fingerprints;
    bool accepted;
  };
  // An empty list accepts no certificate; it does not switch the check off.
  const Case cases[] = {
      {"match", {hash}, true},
      {"match after others", {other.sha256(), Bytes(32, 0), hash}, true},
      {"no match", {other.sha256()}, false},
      {"no match among two", {other.sha256(), Bytes(32, 0)}, false},
      {"empty list", {}, false},
      {"a prefix of the hash", {truncated}, false},
      {"the hash and more", {extended}, false},
  };
  auto provider = crypto::default_provider();
  // The chain carries the other certificate, whose hash is pinned in both "no match" cases. They
  // must still be refused, which shows that a match on an intermediate does not count.
  const ByteView intermediates[] = {ByteView(other.cert_der())};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerFingerprints verifier(c.fingerprints, provider);
    auto verdict = verifier.verify(cert.cert_der(), intermediates, "anything.test");
    EXPECT_EQ(bool(verdict), c.accepted);
    if (!verdict) {
      EXPECT_EQ(verdict.error(), refusal(hash, c.fingerprints.size()));
    }
  }
}

TEST(ServerFingerprints, ProviderWithoutSha256IsAConfigurationError) {
  auto cert = wt::test::self_signed();
  auto only384 = std::make_shared<const crypto::CryptoProvider>(
      "NORMAL", std::vector<crypto::CipherSuite>{{"TLS_AES_256_GCM_SHA384", crypto::HashAlgorithm::Sha384}});
  // The pinned hash is the right one, so the refusal can come only from the provider, which has no
  // SHA-256 suite.
  ServerFingerprints verifier({cert.sha256()}, only384);
  auto verdict = verifier.verify(cert.cert_der(), {}, "localhost");
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error().rfind("No SHA-256 backend available.", 0), 0u) << verdict.error();
}

TEST(NoCertificateVerification, AcceptsAnything) {
  NoCertificateVerification verifier(crypto::default_provider());
  // The input is not DER, there is no chain and the name is empty, and the verdict is still
  // positive.
  EXPECT_TRUE(verifier.verify(as_bytes("not a certificate"), {}, ""));
}

// The verifiers in real handshakes: only the hash decides, never validity or names,
// and the key must still be the certificate's.
TEST(CertificatePolicies, DecideRealHandshakes) {
  auto now = std::chrono::system_clock::now();
  // Valid from 48 to 24 hours ago and issued for elsewhere.test, while the client below asks for
  // localhost. Ordinary verification would refuse it on both counts.
  auto expired = wt::test::self_signed(
      CertOptions().dns({"elsewhere.test"}).valid(now - std::chrono::hours(48), now - std::chrono::hours(24)));
  auto rsa = wt::test::self_signed(CertOptions().key_type(KeyType::Rsa2048));
  auto provider = crypto::default_provider();
  struct Case {
    const char* name;
    std::shared_ptr<const quic::CertificateVerifier> verifier;
    // Points to one of the certificates above, which must therefore outlive the table.
    const wt::test::GeneratedCert* server;
    std::string reason;  // empty: the handshake succeeds
  };
  // A refusal reaches the caller as the verifier's text behind "invalid peer certificate: ". The
  // digest in it is that of the certificate the server presented: with the RSA hash pinned and the
  // expired certificate shown, it names the expired one.
  const Case cases[] = {
      {"hash of an expired certificate for another name",
       std::make_shared<ServerFingerprints>(std::vector<Bytes>{expired.sha256()}, provider), &expired, ""},
      {"hash of an RSA certificate", std::make_shared<ServerFingerprints>(std::vector<Bytes>{rsa.sha256()}, provider),
       &rsa, ""},
      {"hash of another certificate",
       std::make_shared<ServerFingerprints>(std::vector<Bytes>{rsa.sha256()}, provider), &expired,
       "invalid peer certificate: " + refusal(expired.sha256(), 1)},
      {"empty hash list", std::make_shared<ServerFingerprints>(std::vector<Bytes>{}, provider), &rsa,
       "invalid peer certificate: " + refusal(rsa.sha256(), 0)},
      {"no verification", std::make_shared<NoCertificateVerification>(provider), &expired, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides take their priority string from the same provider, so a failure here comes from
    // the certificate and not from a mismatch in the TLS settings.
    auto client = quic::ClientTlsConfig::with_verifier(c.verifier, provider->priority());
    ASSERT_TRUE(client);
    auto server = quic::ServerTlsConfig::create(c.server->chain_der, c.server->key_der(), provider->priority());
    ASSERT_TRUE(server);
    auto cs = wt::test::new_tls_session(GNUTLS_CLIENT);
    auto ss = wt::test::new_tls_session(GNUTLS_SERVER);
    ASSERT_TRUE((*client)->configure(cs.get(), "localhost"));
    ASSERT_TRUE((*server)->configure(ss.get()));
    auto out = wt::test::run_handshake(cs.get(), ss.get());
    EXPECT_EQ(out.ok(), c.reason.empty());
    // The reason is read from the client's session, because the client is the side that judges the
    // certificate. After a successful handshake it must be empty.
    EXPECT_EQ(quic::detail::tls_failure_reason(cs.get()), c.reason);
  }
}

}  // namespace
}  // namespace wt::endpoint
