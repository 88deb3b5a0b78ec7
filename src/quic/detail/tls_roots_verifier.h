#pragma once
// The system-roots policy: the chain must lead to a trusted root and the
// end-entity certificate must name the server (RFC 6125 / RFC 5280 checks as
// GnuTLS implements them).
#include <string>
#include <string_view>

#include "quic/detail/tls_gnutls.h"
#include "quic/tls_config.h"

namespace wt::quic::detail {

class RootsVerifier final : public CertificateVerifier {
 public:
  explicit RootsVerifier(TrustList roots) : roots_(std::move(roots)) {}

  // Checks signatures up to a root of the store, validity periods, CA and key
  // usage constraints, the server-authentication purpose when the certificate
  // restricts its purposes, and the name: an IPv4 or IPv6 address text against
  // the certificate's IP addresses, anything else against its DNS names.
  Result<void, std::string> verify(ByteView end_entity_der, std::span<const ByteView> intermediates,
                                   std::string_view server_name) const override;

 private:
  TrustList roots_;  // read-only after construction, so verify may run concurrently
};

// The reason text of a GnuTLS verification status (gnutls_certificate_status_t
// bits), e.g. "unknown issuer"; the most basic failure wins.
std::string describe_verify_status(unsigned status, std::string_view server_name);

}  // namespace wt::quic::detail
