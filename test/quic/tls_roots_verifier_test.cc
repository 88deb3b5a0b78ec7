// The reason texts of the system-roots policy for GnuTLS verification status bits.
#include "quic/detail/tls_roots_verifier.h"

#include <gtest/gtest.h>

namespace wt::quic::detail {
namespace {

TEST(DescribeVerifyStatus, NamesTheMostBasicFailureOrLetsGnuTlsDescribeTheRest) {
  struct Case {
    unsigned status;
    const char* text;
  };
  const Case cases[] = {
      {GNUTLS_CERT_INVALID | GNUTLS_CERT_EXPIRED | GNUTLS_CERT_SIGNER_NOT_FOUND, "unknown issuer"},
      {GNUTLS_CERT_INVALID | GNUTLS_CERT_UNEXPECTED_OWNER | GNUTLS_CERT_EXPIRED, "certificate expired"},
      {GNUTLS_CERT_INVALID | GNUTLS_CERT_UNEXPECTED_OWNER, "certificate not valid for name \"example.test\""},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_verify_status(c.status, "example.test"), c.text);

  // A bit with no text of its own: GnuTLS's description, in memory GnuTLS allocated.
  const std::string other = describe_verify_status(GNUTLS_CERT_INVALID | GNUTLS_CERT_MISMATCH, "example.test");
  EXPECT_NE(other.find("NOT trusted"), std::string::npos) << other;
}

}  // namespace
}  // namespace wt::quic::detail
