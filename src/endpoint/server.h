#pragma once
// The server: one QUIC endpoint listening on a UDP address with one certificate
// chain. Each incoming connection runs a handshake (QUIC and TLS, the SETTINGS
// exchange, the CONNECT request); each one that gets through becomes a Request,
// which the application accepts (a session results) or rejects with a status.
//
//   auto server = ServerBuilder().with_address(addr).with_certificate(executor, chain, key);
//   while (auto request = co_await server->accept()) {
//     if (request->url().path() == "/chat") auto session = co_await std::move(*request).ok();
//   }
//
// Threading: Server::accept needs exclusive use of the Server (the caller
// serialises accept calls). Every pending handshake runs inside the waiting
// accept call, on one strand, and advances only while some accept call waits;
// the transport still completes QUIC handshakes and buffers what peers send
// meanwhile. A Request has a single owner.
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "endpoint/connect.h"
#include "endpoint/crypto.h"
#include "endpoint/error.h"
#include "endpoint/liveness.h"
#include "endpoint/session_set.h"
#include "endpoint/settings.h"
#include "http/status_code.h"
#include "quic/quic_connection.h"
#include "quic/quic_endpoint.h"
#include "quic/transport_config.h"
#include "runtime/runtime.h"
#include "session/session.h"
#include "url/url.h"

namespace wt::endpoint {

// A session request received and not yet answered. Released unanswered, it
// closes its connection (application code 0, no reason) and then drops its
// CONNECT stream, its control streams and its connection handle: the peer never
// sees its control stream stopped while the connection lives.
class Request {
 public:
  Request(Request&& other) noexcept;
  Request& operator=(Request&& other) noexcept;
  ~Request();

  // The URL of the CONNECT request.
  const url::Url& url() const noexcept { return connect_.request().url; }
  // The whole decoded request: offered protocols, further fields, every field
  // line in wire order.
  const codec::ConnectRequest& request() const noexcept { return connect_.request(); }
  // The server socket's address, and the client's.
  asio::ip::udp::endpoint local_address() const;
  asio::ip::udp::endpoint remote_address() const;
  // Where the request's connection runs: its answer and the session's own tasks run there too.
  runtime::Executor executor() const;

  // Accepts: answers status 200 without a protocol and makes the session.
  asio::awaitable<Result<session::Session, ServerError>> ok() &&;
  // Accepts with `response`, whose status must be 2xx (every 2xx establishes
  // the session at the client). A protocol the client did not offer fails
  // before anything is written (the request is consumed all the same).
  asio::awaitable<Result<session::Session, ServerError>> ok(codec::ConnectResponse response) &&;
  // Refuses: answers `status` without a protocol; see reject(response).
  asio::awaitable<Result<void, ServerError>> reject(http::StatusCode status) &&;
  // Refuses with `response` (its status must not be 2xx, which would
  // establish the session at the client): answers, finishes the CONNECT
  // stream, waits until the peer has acknowledged the answer (or stopped the
  // stream, or closed the connection), for at most max(3 x RTT, 100 ms), then
  // closes the connection (H3_NO_ERROR, no reason) and only then releases the
  // control streams, which are critical streams (RFC 9114 section 6.2.1): a
  // peer that saw one stopped while the connection lived would report
  // H3_CLOSED_CRITICAL_STREAM instead of the refusal. Without the wait the
  // close overtakes the answer on a lossy path, and some peers report only the
  // close.
  asio::awaitable<Result<void, ServerError>> reject(codec::ConnectResponse response) &&;

  // The per-connection handshake: QUIC and TLS, SETTINGS, CONNECT request. A
  // client whose SETTINGS do not enable WebTransport is closed with
  // H3_SETTINGS_ERROR and a reason. The session that ok() makes joins
  // `sessions` when given.
  static asio::awaitable<Result<Request, ServerError>> accept(quic::Incoming incoming,
                                                              std::shared_ptr<SessionSet> sessions = nullptr);

 private:
  Request(quic::QuicConnection connection, Settings settings, Connecting connect, std::shared_ptr<SessionSet> sessions)
      : connection_(std::move(connection)),
        settings_(std::move(settings)),
        connect_(std::move(connect)),
        sessions_(std::move(sessions)) {}

  // The connection the request arrived on; none once answered or moved from.
  std::optional<quic::QuicConnection> connection_;
  Settings settings_;                // the finished SETTINGS exchange
  Connecting connect_;               // the CONNECT request and its stream
  std::shared_ptr<SessionSet> sessions_;  // the server's sessions, which ok()'s session joins
};

// HTTP/3 error codes (RFC 9114 section 8.1) the server closes connections with.
inline constexpr std::uint64_t kH3NoError = 0x100;
inline constexpr std::uint64_t kH3SettingsError = 0x109;

class Server {
 public:
  // The next Request, or none once the endpoint accepts no more connections.
  // Handshakes that fail are dropped silently; a finished handshake is returned
  // before a new connection attempt is taken in. Cancelling the call loses no
  // connection attempt and no handshake's progress.
  asio::awaitable<std::optional<Request>> accept();

  asio::ip::udp::endpoint local_address() const;
  const quic::QuicEndpoint& endpoint() const;
  // The sessions its requests' ok() made that have not ended; it outlives the server.
  const std::shared_ptr<SessionSet>& sessions() const;

  // Releasing the server abandons every pending handshake.
  ~Server();
  Server(Server&&) noexcept = default;
  Server& operator=(Server&&) noexcept = default;

  struct Core;

 private:
  friend class ServerBuilder;
  explicit Server(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

// ServerBuilder::new is the default constructor: address "[::]:443", the
// default crypto provider, the transport's default congestion controller.
class ServerBuilder {
 public:
  ServerBuilder()
      : address_(asio::ip::address_v6::any(), 443), provider_(crypto::default_provider()) {}

  ServerBuilder&& with_address(asio::ip::udp::endpoint address) &&;
  ServerBuilder&& with_congestion_controller(quic::CongestionControl congestion) &&;
  // Idle timeout, keep-alive and handshake timeout of every connection (unset: the defaults). The
  // set-up deadline (liveness.h) bounds each connection's handshake, SETTINGS and CONNECT request;
  // like the rest of a pending handshake it is acted on while an accept call waits.
  ServerBuilder&& with_liveness(Liveness liveness) &&;

  // Consumes the builder, a certificate chain (DER, end-entity first) and its
  // private key (DER), and binds the endpoint on `executor`. A refused chain or
  // key is Tls; an address that cannot be bound is Io.
  Result<Server, ServerError> with_certificate(const runtime::Executor& executor, std::vector<Bytes> chain,
                                               Bytes key) &&;

 private:
  asio::ip::udp::endpoint address_;
  std::shared_ptr<const crypto::CryptoProvider> provider_;
  std::optional<quic::CongestionControl> congestion_;
  Liveness liveness_;
};

}  // namespace wt::endpoint
