#include "support/quic_fixture.h"

#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "support/certs.h"

namespace wt::fuzz {

namespace {

class AnyCertificate final : public quic::CertificateVerifier {
 public:
  Result<void, std::string> verify(ByteView, std::span<const ByteView>, std::string_view) const override {
    return {};
  }
};

}  // namespace

const std::shared_ptr<const quic::ServerTlsConfig>& server_tls() {
  static const auto config = [] {
    const auto cert = test::self_signed();
    auto made = quic::ServerTlsConfig::create(cert.chain_der, cert.key_der());
    if (!made) std::abort();
    return *made;
  }();
  return config;
}

const std::shared_ptr<const quic::ClientTlsConfig>& client_tls() {
  static const auto config = [] {
    auto made = quic::ClientTlsConfig::with_verifier(std::make_shared<AnyCertificate>());
    if (!made) std::abort();
    return *made;
  }();
  return config;
}

quic::TransportConfig fuzz_transport() {
  quic::TransportConfig transport;
  transport.segmentation_offload = false;
  return transport;
}

}  // namespace wt::fuzz
