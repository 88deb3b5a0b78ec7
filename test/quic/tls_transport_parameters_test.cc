// A server's TLS session refuses a ClientHello without the
// quic_transport_parameters extension, over the in-memory TLS handshake.
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "quic/detail/tls_session.h"
#include "quic/detail/tls_transport_parameters.h"
#include "quic/tls_config.h"
#include "support/certs.h"

namespace wt::quic {
namespace {

// Accepts whatever chain it is shown, so the self-signed certificate cannot fail the client's side
// and the handshake turns on the extension alone.
class AnyCertificate final : public CertificateVerifier {
 public:
  Result<void, std::string> verify(ByteView, std::span<const ByteView>, std::string_view) const override {
    return {};
  }
};

// What a QUIC client puts in the extension does not matter to the check.
int send_transport_parameters(gnutls_session_t, gnutls_buffer_t data) {
  const unsigned char params[] = {0x01, 0x02, 0x75, 0x30};  // max_idle_timeout 30000
  return gnutls_buffer_append_data(data, params, sizeof params);
}
// Receive side of the registration: returning 0 accepts whatever arrives, unread.
int ignore(gnutls_session_t, const unsigned char*, size_t) { return 0; }

TEST(TlsTransportParameters, ServerRequiresTheExtension) {
  const auto cert = wt::test::self_signed();
  const auto server_config = *ServerTlsConfig::create(cert.chain_der, cert.key_der());
  const auto client_config = *ClientTlsConfig::with_verifier(std::make_shared<AnyCertificate>());
  // The second round differs only in the extension, so its success shows that the refusal in the
  // first comes from the absent extension and not from the certificate or the configuration.
  for (const bool with_extension : {false, true}) {
    SCOPED_TRACE(with_extension ? "with the extension" : "without it");
    auto server = wt::test::new_tls_session(GNUTLS_SERVER);
    ASSERT_TRUE(server_config->configure(server.get()));
    // Has to come before the handshake, because the ClientHello is what gets checked.
    detail::require_transport_parameters(server.get());
    auto client = wt::test::new_tls_session(GNUTLS_CLIENT);
    ASSERT_TRUE(client_config->configure(client.get(), "localhost"));
    if (with_extension) {
      // 0x39 is the extension's TLS code point; the flags limit it to the ClientHello.
      ASSERT_EQ(gnutls_session_ext_register(client.get(), "quic_transport_parameters", 0x39, GNUTLS_EXT_TLS, ignore,
                                            send_transport_parameters, nullptr, nullptr, nullptr,
                                            GNUTLS_EXT_FLAG_TLS | GNUTLS_EXT_FLAG_CLIENT_HELLO),
                0);
    }
    const auto outcome = wt::test::run_handshake(client.get(), server.get());
    if (with_extension) {
      EXPECT_TRUE(outcome.ok()) << gnutls_strerror(outcome.server);
    } else {
      // The server reports its own error, and the client's last received alert must carry the same
      // reason, so the refusal is also visible to the peer.
      EXPECT_EQ(outcome.server, GNUTLS_E_MISSING_EXTENSION);
      EXPECT_EQ(gnutls_alert_get(client.get()), GNUTLS_A_MISSING_EXTENSION);
    }
  }
}

}  // namespace
}  // namespace wt::quic
