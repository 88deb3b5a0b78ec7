/*
 * Judges a server's chain against a GnuTLS trust list, for the server name and the
 * server-authentication purpose together. The DER certificates are parsed into owned handles, then
 * checked in one GnuTLS call that reports its findings as status bits. Those bits are reduced to a
 * single reason, which becomes the error text the caller gets.
 */
#include "quic/detail/tls_roots_verifier.h"

#include <arpa/inet.h>

#include <cstdint>
#include <vector>

namespace wt::quic::detail {

std::string describe_verify_status(unsigned status, std::string_view server_name) {
  struct Reason {
    unsigned bit;
    const char* text;
  };
  // Ordered from the chain's foundations to its leaf's details.
  static constexpr Reason kReasons[] = {
      {GNUTLS_CERT_SIGNER_NOT_FOUND, "unknown issuer"},
      {GNUTLS_CERT_SIGNER_NOT_CA, "issuer is not a CA"},
      {GNUTLS_CERT_SIGNATURE_FAILURE, "bad signature"},
      {GNUTLS_CERT_INSECURE_ALGORITHM, "insecure signature algorithm"},
      {GNUTLS_CERT_REVOKED, "certificate revoked"},
      {GNUTLS_CERT_EXPIRED, "certificate expired"},
      {GNUTLS_CERT_NOT_ACTIVATED, "certificate not valid yet"},
      {GNUTLS_CERT_SIGNER_CONSTRAINTS_FAILURE, "issuer constraints violated"},
      {GNUTLS_CERT_PURPOSE_MISMATCH, "certificate not valid for server authentication"},
  };
  // The first match wins: a status with both SIGNER_NOT_FOUND and EXPIRED set gives "unknown
  // issuer". A name mismatch is reported only when no entry here matches.
  for (const auto& r : kReasons)
    if (status & r.bit) return r.text;
  if (status & GNUTLS_CERT_UNEXPECTED_OWNER) return "certificate not valid for name \"" + std::string(server_name) + "\"";
  gnutls_datum_t out{nullptr, 0};
  if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) >= 0) {
    // GnuTLS allocated this text; the handle frees it after the returned string has copied it.
    const GnutlsBytes owned(out.data);
    return std::string(reinterpret_cast<const char*>(out.data), out.size);
  }
  return "certificate not trusted";
}

Result<void, std::string> RootsVerifier::verify(ByteView end_entity_der, std::span<const ByteView> intermediates,
                                                std::string_view server_name) const {
  if (server_name.empty()) return Err(std::string("no server name to verify the certificate against"));
  std::vector<X509Crt> owned;
  owned.reserve(1 + intermediates.size());
  auto add = [&](ByteView der) {
    auto crt = parse_certificate(der);
    if (!crt) return false;
    owned.push_back(std::move(crt).value());
    return true;
  };
  if (!add(end_entity_der)) return Err(std::string("bad certificate encoding"));
  for (ByteView der : intermediates)
    if (!add(der)) return Err(std::string("bad certificate encoding"));
  // Borrowed handles, end-entity first; owned must outlive the verification call.
  std::vector<gnutls_x509_crt_t> chain;
  for (auto& c : owned) chain.push_back(c.get());

  const std::string name(server_name);  // NUL-terminated for GnuTLS
  std::uint8_t ip[16];
  gnutls_typed_vdata_st data[2];
  if (inet_pton(AF_INET, name.c_str(), ip) == 1)
    data[0] = {GNUTLS_DT_IP_ADDRESS, ip, 4};
  else if (inet_pton(AF_INET6, name.c_str(), ip) == 1)
    data[0] = {GNUTLS_DT_IP_ADDRESS, ip, 16};
  else
    data[0] = {GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char*>(const_cast<char*>(name.c_str())), 0};
  data[1] = {GNUTLS_DT_KEY_PURPOSE_OID, reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER)),
             0};

  unsigned status = 0;
  int rv = gnutls_x509_trust_list_verify_crt2(roots_.get(), chain.data(), static_cast<unsigned>(chain.size()), data,
                                              2, 0, &status, nullptr);
  // A negative rv means the check could not be carried out; a refused chain returns normally and
  // shows only in status.
  if (rv < 0) return Err(std::string(gnutls_strerror(rv)));
  if (status != 0) return Err(describe_verify_status(status, server_name));
  return {};
}

}  // namespace wt::quic::detail
