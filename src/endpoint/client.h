#pragma once
// The client: one QUIC endpoint on an ephemeral UDP port ("[::]:0", dual-stack)
// that opens WebTransport sessions by URL. The certificate policy is fixed when
// the client is built: the system's root certificates, a list of SHA-256
// certificate hashes, or (through DangerousClientBuilder) none at all.
//
//   auto client = ClientBuilder().with_server_certificate_hashes(executor, {hash});
//   auto session = co_await client->connect(codec::ConnectRequest(url));
//
// Threading: a Client is a cheap handle; copies share the endpoint and the
// configuration, and any number of connects may run at once on any threads.
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "codec/connect.h"
#include "endpoint/crypto.h"
#include "endpoint/error.h"
#include "endpoint/liveness.h"
#include "quic/quic_endpoint.h"
#include "quic/tls_config.h"
#include "quic/transport_config.h"
#include "runtime/runtime.h"
#include "session/session.h"

namespace wt::endpoint {

// The transport values both roles run with (the defaults of quic::TransportConfig),
// with `congestion` replacing the default controller when given.
quic::TransportConfig transport_config(std::optional<quic::CongestionControl> congestion = std::nullopt);

// Why a client could not be made: its TLS configuration was refused, or its UDP
// socket could not be bound.
struct ClientBuildError {
  std::variant<quic::TlsError, std::error_code> cause;

  // "GnuTLS error: ..." or "io error: ...".
  std::string text() const;
};

// What one connect adds to the client's own settings.
struct ConnectOptions {
  // The server's certificate, once the client's policy accepted it, must also meet the W3C
  // WebTransport custom certificate requirements (quic/certificate_requirements.h): what the W3C
  // API asks of a certificate pinned by serverCertificateHashes. A refusal is a Connection error
  // whose text names the requirement missed.
  bool custom_certificate_requirements = false;
};

class Client {
 public:
  // Resolves the URL's host (an IP literal is used as is; of a domain's
  // addresses only the first is tried), runs the QUIC and TLS handshake with
  // ALPN "h3", then the SETTINGS exchange, then the CONNECT exchange, and makes
  // the session. The remote port is the URL's, else 443. No retry. The whole
  // set-up is bounded by setup_deadline() (liveness.h), past which it fails as a
  // connection that timed out; otherwise only the transport's timeouts apply.
  asio::awaitable<Result<session::Session, ClientError>> connect(codec::ConnectRequest request,
                                                                 ConnectOptions options = {}) const;

  const quic::QuicEndpoint& endpoint() const noexcept { return endpoint_; }

 private:
  friend class ClientBuilder;
  Client(quic::QuicEndpoint endpoint, quic::ClientConfig config)
      : endpoint_(std::move(endpoint)), config_(std::move(config)) {}

  quic::QuicEndpoint endpoint_;  // shared by every connection of this client
  quic::ClientConfig config_;    // TLS and transport configuration of every connection
};

class DangerousClientBuilder;

// ClientBuilder::new is the default constructor: the default crypto provider
// and the transport's default congestion controller. Each with_* method
// consumes the builder and binds the client's endpoint on `executor`.
class ClientBuilder {
 public:
  ClientBuilder() : provider_(crypto::default_provider()) {}

  ClientBuilder&& with_congestion_controller(quic::CongestionControl congestion) &&;
  // Idle timeout, keep-alive and handshake timeout of every connection (unset: the defaults).
  ClientBuilder&& with_liveness(Liveness liveness) &&;

  // Verifies certificates against the operating system's roots (SSL_CERT_FILE /
  // SSL_CERT_DIR when set). Roots that cannot be loaded are logged and skipped.
  Result<Client, ClientBuildError> with_system_roots(const runtime::Executor& executor) &&;
  // Accepts exactly the certificates whose SHA-256 is one of `hashes`.
  Result<Client, ClientBuildError> with_server_certificate_hashes(const runtime::Executor& executor,
                                                                  std::vector<Bytes> hashes) &&;
  // The narrower door to switching certificate verification off.
  DangerousClientBuilder dangerous() &&;

  // Consumes the builder and a finished TLS configuration (which offers ALPN
  // "h3" only): the endpoint on "[::]:0" and the client.
  Result<Client, ClientBuildError> build(const runtime::Executor& executor,
                                         std::shared_ptr<const quic::ClientTlsConfig> tls) &&;

  const std::shared_ptr<const crypto::CryptoProvider>& provider() const noexcept { return provider_; }

 private:
  std::shared_ptr<const crypto::CryptoProvider> provider_;
  std::optional<quic::CongestionControl> congestion_;
  Liveness liveness_;
};

class DangerousClientBuilder {
 public:
  // Accepts every certificate; the server must still hold the certificate's key.
  Result<Client, ClientBuildError> with_no_certificate_verification(const runtime::Executor& executor) &&;

 private:
  friend class ClientBuilder;
  explicit DangerousClientBuilder(ClientBuilder inner) : inner_(std::move(inner)) {}
  ClientBuilder inner_;
};

}  // namespace wt::endpoint
