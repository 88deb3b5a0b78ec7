// What the TLS configurations refuse at configuration time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quic/tls_config.h"
#include "support/certs.h"

namespace wt::quic {
namespace {

using wt::test::CertOptions;
using wt::test::KeyType;

TEST(TlsError, TextNamesTheLibrary) {
  EXPECT_EQ(TlsError{"The request is invalid."}.text(), "GnuTLS error: The request is invalid.");
}

// Each round loads a key together with its own self-signed certificate, so the pair matches by
// construction and a failure points at support for that key type. SCOPED_TRACE puts the type in
// the failure output.
TEST(ServerTlsConfig, AcceptsEveryKeyType) {
  for (KeyType type : {KeyType::EcdsaP256, KeyType::EcdsaP384, KeyType::Rsa2048, KeyType::Ed25519}) {
    SCOPED_TRACE(wt::test::key_type_name(type));
    auto cert = wt::test::self_signed(CertOptions().key_type(type));
    auto config = ServerTlsConfig::create(cert.chain_der, cert.key_der());
    EXPECT_TRUE(config) << config.error().text();
  }
}

// Each row spoils one ingredient of an otherwise acceptable set (chain, key or priority), so a
// refusal can be traced to that ingredient.
TEST(ServerTlsConfig, RefusesBadMaterial) {
  auto cert = wt::test::self_signed();
  auto p384 = wt::test::self_signed(CertOptions().key_type(KeyType::EcdsaP384));
  struct Case {
    const char* name;
    std::vector<Bytes> chain;
    Bytes key;
    std::string priority;
    std::string text;  // the whole text, or (in parentheses) how it ends
  };
  const std::string ok_priority(kDefaultTlsPriority);
  const std::string mismatch = "GnuTLS error: The certificate and the given key do not match.";
  const Case cases[] = {
      {"key of another certificate, same type", cert.chain_der, wt::test::generate_key(KeyType::EcdsaP256).der,
       ok_priority, mismatch},
      {"key of another type", cert.chain_der, p384.key_der(), ok_priority, mismatch},
      {"RSA key for an ECDSA certificate", cert.chain_der, wt::test::generate_key(KeyType::Rsa2048).der, ok_priority,
       mismatch},
      {"empty chain", {}, cert.key_der(), ok_priority, "GnuTLS error: no certificate: the certificate chain is empty"},
      {"garbage certificate", {Bytes{0x30, 0x03, 0x01, 0x02, 0x03}}, cert.key_der(), ok_priority,
       "(certificate 1 of the chain is not a valid X.509 certificate)"},
      {"garbage key", cert.chain_der, Bytes{0x30, 0x01, 0x00}, ok_priority,
       "(the private key is not an unencrypted PKCS #8, PKCS #1 or SEC 1 key)"},
      {"empty key", cert.chain_der, Bytes{}, ok_priority, ""},
      {"TLS 1.2 allowed", cert.chain_der, cert.key_der(), "NORMAL",
       "GnuTLS error: the priority string enables protocol versions other than TLS 1.3"},
      {"unparsable priority", cert.chain_der, cert.key_der(), "NORMAL:+NO-SUCH-THING", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = ServerTlsConfig::create(c.chain, c.key, c.priority);
    // Stops the whole test at the first row that is accepted, because the lines below read
    // error(), which only a refusal carries.
    ASSERT_FALSE(config);
    // rfind with position 0 can match only at the very start, so this is a prefix check: 0 when
    // the text begins with the prefix, npos otherwise.
    EXPECT_EQ(config.error().text().rfind("GnuTLS error: ", 0), 0u) << config.error().text();
    EXPECT_GT(config.error().message.size(), 0u);
    // The expected text has three forms. One that opens with a parenthesis is compared as a
    // suffix, leaving the words before it free; an empty one asks for no more than the prefix and
    // non-empty message checked above; anything else must equal the whole text.
    if (c.text.starts_with("(")) {
      EXPECT_TRUE(config.error().text().ends_with(c.text)) << config.error().text();
    } else if (!c.text.empty()) {
      EXPECT_EQ(config.error().text(), c.text);
    }
  }
}

TEST(ServerTlsConfig, AcceptsAChainWithIntermediates) {
  auto root = wt::test::CertificateAuthority::create();
  auto leaf = root.intermediate().issue();
  // The chain holds the leaf and one intermediate; the root is not part of it.
  ASSERT_EQ(leaf.chain_der.size(), 2u);
  EXPECT_TRUE(ServerTlsConfig::create(leaf.chain_der, leaf.key_der()));
}

TEST(ClientTlsConfig, RefusesNullVerifierAndWrongVersions) {
  EXPECT_FALSE(ClientTlsConfig::with_verifier(nullptr));
  // The same empty store is accepted below with the default priority, so the refusal here comes
  // from the TLS 1.2 priority string and not from having no roots.
  auto roots = ClientTlsConfig::with_roots(RootStore{}, "NORMAL:-VERS-ALL:+VERS-TLS1.2");
  ASSERT_FALSE(roots);
  EXPECT_EQ(roots.error().text(), "GnuTLS error: the priority string enables protocol versions other than TLS 1.3");
  // Having no roots is not a configuration error; it shows up only in a handshake, as an unknown
  // issuer.
  EXPECT_TRUE(ClientTlsConfig::with_roots(RootStore{}));
}

TEST(RootStore, AddsCertificatesAndRefusesGarbage) {
  auto a = wt::test::CertificateAuthority::create();
  auto b = wt::test::CertificateAuthority::create();
  RootStore store;
  EXPECT_EQ(store.size(), 0u);
  EXPECT_TRUE(store.add_der(a.cert_der()));
  EXPECT_TRUE(store.add_der(b.cert_der()));
  EXPECT_TRUE(store.add_der(a.cert_der()));  // again: kept once, still a success
  EXPECT_EQ(store.size(), 3u);

  for (const Bytes& garbage : {Bytes{}, Bytes{0x30, 0x00}, Bytes(100, 0xff)}) {
    auto added = store.add_der(garbage);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text().rfind("GnuTLS error: ", 0), 0u);
  }
  // None of the three refused inputs changed the count.
  EXPECT_EQ(store.size(), 3u);

  RootStore moved = std::move(store);
  // Moving carries the count over to the new store.
  EXPECT_EQ(moved.size(), 3u);
  EXPECT_TRUE(store.add_der(a.cert_der()));  // a moved-from store starts over empty  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(store.size(), 1u);
}

}  // namespace
}  // namespace wt::quic
