// The W3C WebTransport custom certificate requirements, on certificates made by the fixture,
// judged at a fixed time; then as a client TLS configuration applies them in a handshake.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "quic/certificate_requirements.h"
#include "quic/detail/tls_session.h"
#include "quic/tls_config.h"
#include "support/certs.h"

namespace wt::quic {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::seconds;
using wt::test::CertOptions;
using wt::test::KeyType;
using Clock = std::chrono::system_clock;

// Whole seconds: X.509 times carry no fraction.
const Clock::time_point kNow = std::chrono::floor<seconds>(Clock::now());

// Each row is turned into a fresh self-signed certificate and judged at kNow, the same instant its
// validity period was computed from. The distance to each limit is therefore exact to the second,
// however long the test takes to run.
TEST(CertificateRequirements, TableOfCertificates) {
  struct Case {
    const char* name;
    CertOptions options;
    const char* refusal;  // what the reason begins with; null: accepted
  };
  // The first and fourth rows bracket the length limit: 7 + 7 days is exactly 14 and passes, one
  // second more is refused. The refused rows each break a single rule, so the reason can't depend
  // on the order of the checks: the expired one spans a second less than 10 days with the default
  // key type, and the RSA one is current and lasts 2 days and an hour.
  const Case cases[] = {
      {"P-256, valid for exactly 14 days", CertOptions().valid(kNow - days(7), kNow + days(7)), nullptr},
      {"P-384, 2 days", CertOptions().key_type(KeyType::EcdsaP384).valid(kNow - hours(1), kNow + days(2)), nullptr},
      {"Ed25519, 2 days", CertOptions().key_type(KeyType::Ed25519).valid(kNow - hours(1), kNow + days(2)), nullptr},
      {"valid for 14 days and a second", CertOptions().valid(kNow - days(7), kNow + days(7) + seconds(1)),
       "the certificate is valid for 14 days and 1 second ("},
      {"valid for a year", CertOptions().valid(kNow - days(1), kNow + days(364)), "the certificate is valid for 365 days ("},
      {"expired", CertOptions().valid(kNow - days(10), kNow - seconds(1)),
       "the certificate has expired: its validity period ended "},
      {"not valid yet", CertOptions().valid(kNow + seconds(1), kNow + days(10)),
       "the certificate is not valid yet: its validity period starts "},
      {"RSA key", CertOptions().key_type(KeyType::Rsa2048).valid(kNow - hours(1), kNow + days(2)),
       "the certificate's key is RSA, which W3C WebTransport does not allow for a certificate trusted by its hash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cert = wt::test::self_signed(c.options);
    auto verdict = check_custom_certificate_requirements(cert.cert_der(), kNow);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(verdict) << verdict.error();
    } else {
      // Ends the whole test, not just this row, since error() must not be read from a verdict that
      // accepted.
      ASSERT_FALSE(verdict);
      // rfind from position 0 matches only at the start of the text. What follows the opening
      // parenthesis are times derived from kNow, which differ from run to run.
      EXPECT_EQ(verdict.error().rfind(c.refusal, 0), 0u) << verdict.error();
    }
  }
}

// Dates fixed in the calendar let the whole message be compared, times included. The judging time
// lies one day into the period, so its length is the only thing to refuse, whatever the date of
// the run.
TEST(CertificateRequirements, RefusalsNameTheirTimesAndBytesThatAreNoCertificate) {
  const auto from = Clock::time_point(days(20089));  // 2025-01-01 00:00:00 UTC
  auto cert = wt::test::self_signed(CertOptions().valid(from, from + days(15)));
  auto verdict = check_custom_certificate_requirements(cert.cert_der(), from + days(1));
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error(),
            "the certificate is valid for 15 days (2025-01-01 00:00:00 UTC to 2025-01-16 00:00:00 UTC); W3C "
            "WebTransport allows at most 14 days for a certificate trusted by its hash");
  // Input that can't be parsed must come back as an ordinary refusal with its own text, like a
  // certificate that breaks a rule.
  const Bytes garbage{0x30, 0x03, 0x02, 0x01, 0x01};
  auto unreadable = check_custom_certificate_requirements(garbage, kNow);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "the certificate is not a readable X.509 certificate");
}

// Passes every chain and name, so a certificate refused in the handshakes below can only have been
// refused by the custom requirements.
class AcceptAll final : public CertificateVerifier {
 public:
  Result<void, std::string> verify(ByteView, std::span<const ByteView>, std::string_view) const override { return {}; }
};

// The variant made by with_custom_certificate_requirements applies them after its policy; the
// configuration it was made from still leaves the certificate to the policy alone.
TEST(CertificateRequirements, ClientConfigurationAppliesThemOnlyWhenAsked) {
  auto plain = ClientTlsConfig::with_verifier(std::make_shared<AcceptAll>());
  ASSERT_TRUE(plain);
  auto strict = (*plain)->with_custom_certificate_requirements();
  // Checked after the strict variant was made: a flag set on the shared original instead of on a
  // copy would show here.
  EXPECT_FALSE((*plain)->applies_custom_certificate_requirements());
  EXPECT_TRUE(strict->applies_custom_certificate_requirements());
  struct Case {
    const char* name;
    KeyType key;
    bool strict;
    const char* reason;  // the client's failure reason; empty: the handshake completes
  };
  // The two RSA rows differ only in the configuration, which pins the refusal on the requirements;
  // the P-256 row shows that the strict variant still lets a conforming certificate through.
  const Case cases[] = {
      {"P-256, requirements applied", KeyType::EcdsaP256, true, ""},
      {"RSA, requirements applied", KeyType::Rsa2048, true,
       "invalid peer certificate: the certificate's key is RSA, which W3C WebTransport does not allow for a "
       "certificate trusted by its hash; use an ECDSA P-256 key"},
      {"RSA, policy alone", KeyType::Rsa2048, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No validity period is set, so the first row also relies on the fixture's default one being
    // current and at most 14 days long.
    auto cert = wt::test::self_signed(CertOptions().key_type(c.key));
    auto server = ServerTlsConfig::create(cert.chain_der, cert.key_der());
    ASSERT_TRUE(server);
    // New sessions for each row, so that no failure reason carries over from the row before.
    auto cs = wt::test::new_tls_session(GNUTLS_CLIENT);
    auto ss = wt::test::new_tls_session(GNUTLS_SERVER);
    ASSERT_TRUE((c.strict ? *strict : **plain).configure(cs.get(), "localhost"));
    ASSERT_TRUE((*server)->configure(ss.get()));
    auto out = wt::test::run_handshake(cs.get(), ss.get());
    EXPECT_EQ(out.ok(), std::string(c.reason).empty());
    // Compared for completed handshakes too: they must leave the reason empty.
    EXPECT_EQ(detail::tls_failure_reason(cs.get()), c.reason);
  }
}

}  // namespace
}  // namespace wt::quic
