#include <string>

#include <gtest/gtest.h>

#include "pem/pem.h"

namespace wt::pem {
namespace {

// A self-signed ECDSA P-256 certificate for "localhost" and its key, made once
// with certtool (the key keeps certtool's explanatory text before the section).
constexpr std::string_view kCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBlDCCATqgAwIBAgIUAjISq1/ed3KWYvBp0f6vuc1FddAwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAxMJbG9jYWxob3N0MB4XDTI2MTIyMjEzMjAyM1oXDTM2MTIxOTEz
MjAyM1owFDESMBAGA1UEAxMJbG9jYWxob3N0MFkwEwYHKoZIzj0CAQYIKoZIzj0D
AQcDQgAEcdKTjTIB6eGZ512ObSKD3Qtw/IkDroLohGBeqBv1HNvFlE1l/Jsp4WcF
5gvVfpqJce2R8JQK/B9GzUsHoiAHz6NqMGgwDAYDVR0TAQH/BAIwADAUBgNVHREE
DTALgglsb2NhbGhvc3QwEwYDVR0lBAwwCgYIKwYBBQUHAwEwDgYDVR0PAQH/BAQD
AgeAMB0GA1UdDgQWBBRW7/9Y/RVd+5SOc1XNSPbaBw1eTjAKBggqhkjOPQQDAgNI
ADBFAiEAue3mzXOl+w4NmAj2RLbzwuBQUEOKtT5IARgcVfXoGM4CIBENk0BeyNvT
VuV2aYcIJ/Bh2OZg6A7gcVFArdakIlby
-----END CERTIFICATE-----
)";

constexpr std::string_view kEcKey = R"(Public Key Info:
	Public Key Algorithm: EC/ECDSA
	Key Security Level: High (256 bits)

curve:	SECP256R1
Public Key ID:
	sha256:59999b6d5a220689d3e3a5372562f663124cad259374dbd3a68529194bdc8288

-----BEGIN EC PRIVATE KEY-----
MHcCAQEEIGalXYqBjwxxjwEzLnvNAx8f8fSDhKPK1LV9FLrqWNSroAoGCCqGSM49
AwEHoUQDQgAEcdKTjTIB6eGZ512ObSKD3Qtw/IkDroLohGBeqBv1HNvFlE1l/Jsp
4WcF5gvVfpqJce2R8JQK/B9GzUsHoiAHzw==
-----END EC PRIVATE KEY-----
)";

constexpr std::string_view kPkcs8Key = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgZqVdioGPDHGPATMu
e80DHx/x9IOEo8rUtX0UuupY1KuhRANCAARx0pONMgHp4ZnnXY5tIoPdC3D8iQOu
guiEYF6oG/Uc28WUTWX8mynhZwXmC9V+molx7ZHwlAr8H0bNSweiIAfP
-----END PRIVATE KEY-----
)";

// The length a DER SEQUENCE claims in its header, header included; checks
// that the decoded bytes are whole.
std::size_t der_length(const Bytes& der) {
  if (der.size() < 2 || der[0] != 0x30) return 0;
  if (der[1] < 0x80) return 2 + der[1];
  std::size_t n = der[1] & 0x7f, length = 0;
  for (std::size_t i = 0; i < n; ++i) length = length << 8 | der[2 + i];
  return 2 + n + length;
}

TEST(Pem, ReadsCertificateAndKeys) {
  std::string text = std::string(kCertificate) + std::string(kEcKey) + "\ntrailing words\n" +
                     std::string(kPkcs8Key);
  auto sections = parse_all(text);
  ASSERT_TRUE(sections) << sections.error().text();
  ASSERT_EQ(sections->size(), 3u);
  const std::pair<const char*, std::size_t> expected[] = {
      {"CERTIFICATE", 408}, {"EC PRIVATE KEY", 121}, {"PRIVATE KEY", 138}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Section& s = (*sections)[i];
    EXPECT_EQ(s.label, expected[i].first);
    EXPECT_EQ(s.der.size(), expected[i].second) << s.label;
    EXPECT_EQ(der_length(s.der), s.der.size()) << s.label;
  }
  // The certificate's serial number starts 02 32 12 ab, at offset 15 of its DER.
  const Bytes& cert = (*sections)[0].der;
  EXPECT_EQ(Bytes(cert.begin() + 15, cert.begin() + 19), (Bytes{0x02, 0x32, 0x12, 0xab}));
}

TEST(Pem, LaxWhitespace) {
  // CRLF line ends, a body on one long line, spaces and tabs inside and at line ends.
  std::string text =
      "-----BEGIN X-----\r\n"
      "  AQID\tBAUG \r\n"
      "Bw==  \r\n"
      "-----END X----- \r\n";
  auto sections = parse_all(text);
  ASSERT_TRUE(sections) << sections.error().text();
  ASSERT_EQ(sections->size(), 1u);
  EXPECT_EQ((*sections)[0].der, (Bytes{1, 2, 3, 4, 5, 6, 7}));
}

TEST(Pem, NoSectionsIsEmpty) {
  EXPECT_TRUE(parse_all("")->empty());
  EXPECT_TRUE(parse_all("just some text\n----- not a boundary\n")->empty());
}

TEST(Pem, EmptyBodyAndLabel) {
  auto sections = parse_all("-----BEGIN -----\n-----END -----\n");
  ASSERT_TRUE(sections);
  ASSERT_EQ(sections->size(), 1u);
  EXPECT_EQ((*sections)[0].label, "");
  EXPECT_TRUE((*sections)[0].der.empty());
}

TEST(Pem, Errors) {
  using K = PemError::Kind;
  struct Case {
    std::string text;
    K kind;
    std::size_t line;
  } cases[] = {
      {"-----BEGIN X-----\nAQID\n", K::MissingEnd, 1},
      {"-----BEGIN X-----\nAQID\n-----END Y-----\n", K::LabelMismatch, 1},
      {"-----BEGIN X-----\nAQID\n-----END X\n", K::LabelMismatch, 1},
      {"-----BEGIN X\nAQID\n-----END X-----\n", K::InvalidLabel, 1},
      {"-----BEGIN  X-----\n-----END  X-----\n", K::InvalidLabel, 1},
      {"-----BEGIN X--Y-----\n-----END X--Y-----\n", K::InvalidLabel, 1},
      {"-----BEGIN X-----\nAQ!D\n-----END X-----\n", K::InvalidBase64, 1},
      {"-----BEGIN X-----\nAQI\n-----END X-----\n", K::InvalidBase64, 1},       // unpadded
      {"-----BEGIN X-----\nAQ=D\n-----END X-----\n", K::InvalidBase64, 1},      // "=" inside
      {"-----BEGIN X-----\nAQ===\n-----END X-----\n", K::InvalidBase64, 1},     // too much padding
      {"-----BEGIN X-----\nAR==\n-----END X-----\n", K::InvalidBase64, 1},      // pad bits set
      {"-----BEGIN X-----\nAQ-_\n-----END X-----\n", K::InvalidBase64, 1},      // base64url
      {"text\n-----BEGIN A-----\n-----END A-----\nx\n-----BEGIN B-----\n", K::MissingEnd, 5},
  };
  for (const auto& c : cases) {
    auto r = parse_all(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.error().line, c.line) << c.text;
  }
  EXPECT_EQ(parse_all("-----BEGIN X-----\n%\n-----END X-----\n").error().text(), "invalid base64 data");
  const std::pair<K, std::string_view> texts[] = {
      {K::InvalidLabel, "malformed BEGIN line"},
      {K::MissingEnd, "missing END line"},
      {K::LabelMismatch, "END label does not match BEGIN label"},
      {K::InvalidBase64, "invalid base64 data"},
  };
  for (const auto& [kind, text] : texts) EXPECT_EQ((PemError{kind, 1}.text()), text);
}

TEST(Pem, TruncatedCertificateFails) {
  std::string text(kCertificate.substr(0, kCertificate.size() / 2));
  EXPECT_EQ(parse_all(text).error().kind, PemError::Kind::MissingEnd);
}

}  // namespace
}  // namespace wt::pem
