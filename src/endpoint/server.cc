#include "endpoint/server.h"

#include <cstdint>
#include <string_view>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "endpoint/client.h"
#include "runtime/gated_queue.h"
#include "session/cancellation.h"
#include "session/close_task.h"

namespace wt::endpoint {

// ---- Request ----------------------------------------------------------------

namespace {

// Closes a connection when it goes out of scope, unless dismissed. Declared
// after the control streams, it closes the connection before they are released.
class CloseFirst {
 public:
  explicit CloseFirst(quic::QuicConnection conn, std::uint64_t code = 0) : conn_(std::move(conn)), code_(code) {}
  ~CloseFirst() {
    if (conn_) conn_->close(code_, {});
  }
  CloseFirst(const CloseFirst&) = delete;
  CloseFirst& operator=(const CloseFirst&) = delete;
  void dismiss() { conn_.reset(); }

 private:
  std::optional<quic::QuicConnection> conn_;
  std::uint64_t code_;
};

// The reason a client without WebTransport in its SETTINGS is closed with.
constexpr std::string_view kNoWebTransportReason = "SETTINGS do not enable WebTransport";

// Waits until the peer has acknowledged everything sent on `answered` up to its
// end (or stopped it, or the connection closed), or until `deadline`.
asio::awaitable<void> acknowledged(quic::QuicSendStream answered, runtime::Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  // On a strand of its own: the race's cancellation of its loser must not run
  // on another worker while the winner completes.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto race = asio::co_spawn(
      strand,
      [answered, deadline]() mutable -> asio::awaitable<void> {
        auto stopped = answered.stopped();
        auto timer = runtime::sleep_until(deadline);
        co_await (std::move(stopped) || std::move(timer));
      },
      asio::experimental::as_tuple(asio::use_awaitable));
  co_await std::move(race);
}

// What a handshake ends with when its server goes (which cancels it): it stops
// at its next step without throwing (see session/cancellation.h).
ServerError abandoned() {
  return ServerError::connection(quic::ConnectionError::locally_closed());
}

}  // namespace

Request::Request(Request&& other) noexcept
    : connection_(std::exchange(other.connection_, std::nullopt)),
      settings_(std::move(other.settings_)),
      connect_(std::move(other.connect_)),
      sessions_(std::move(other.sessions_)) {}

Request& Request::operator=(Request&& other) noexcept {
  if (this != &other) {
    if (connection_) connection_->close(0, {});
    connection_ = std::exchange(other.connection_, std::nullopt);
    settings_ = std::move(other.settings_);
    connect_ = std::move(other.connect_);
    sessions_ = std::move(other.sessions_);
  }
  return *this;
}

Request::~Request() {
  if (connection_) connection_->close(0, {});
}

asio::awaitable<Result<Request, ServerError>> Request::accept(quic::Incoming incoming,
                                                              std::shared_ptr<SessionSet> sessions) {
  auto conn = co_await incoming.accept();
  if (!conn) co_return Err(ServerError::connection(std::move(conn).error()));
  if (session::cancel_requested(co_await asio::this_coro::cancellation_state)) co_return Err(abandoned());
  auto settings = co_await Settings::connect(*conn);
  if (!settings) {
    // The error holds the control streams until the close is on its way.
    if (settings.error().kind() == SettingsError::Kind::WebTransportUnsupported) {
      conn->close(kH3SettingsError, as_bytes(kNoWebTransportReason));
    }
    co_return Err(ServerError::settings(std::move(settings).error()));
  }
  // A failed or abandoned CONNECT reception closes the connection before the
  // control streams go.
  CloseFirst close_first(*conn);
  if (session::cancel_requested(co_await asio::this_coro::cancellation_state)) co_return Err(abandoned());
  auto connect = co_await Connecting::accept(*conn);
  if (!connect) co_return Err(ServerError::connect(std::move(connect).error()));
  close_first.dismiss();
  co_return Request(std::move(*conn), std::move(*settings), std::move(*connect), std::move(sessions));
}

asio::ip::udp::endpoint Request::local_address() const { return connection_->local_address(); }
asio::ip::udp::endpoint Request::remote_address() const { return connection_->remote_address(); }

runtime::Executor Request::executor() const { return connection_->executor(); }

asio::awaitable<Result<session::Session, ServerError>> Request::ok() && {
  codec::ConnectResponse response{*http::StatusCode::from(http::StatusCode::OK), std::nullopt};
  co_return co_await std::move(*this).ok(std::move(response));
}

asio::awaitable<Result<session::Session, ServerError>> Request::ok(codec::ConnectResponse response) && {
  // Moved into this frame: the caller's Request is consumed.
  quic::QuicConnection connection = *std::exchange(connection_, std::nullopt);
  Settings settings = std::move(settings_);
  CloseFirst close_first(connection);
  Connecting connect = std::move(connect_);
  auto connected = co_await std::move(connect).respond(std::move(response));
  if (!connected) co_return Err(ServerError::connect(std::move(connected).error()));
  close_first.dismiss();
  // The session's own tasks run on its connection's strand, wherever the answer was given from.
  const runtime::Executor executor = connection.executor();
  session::Session session =
      session::Session::create(executor, std::move(connection), std::move(settings), std::move(*connected));
  if (sessions_) sessions_->add(session, executor);
  co_return session;
}

asio::awaitable<Result<void, ServerError>> Request::reject(http::StatusCode status) && {
  codec::ConnectResponse response{status, std::nullopt};
  co_return co_await std::move(*this).reject(std::move(response));
}

asio::awaitable<Result<void, ServerError>> Request::reject(codec::ConnectResponse response) && {
  quic::QuicConnection connection = *std::exchange(connection_, std::nullopt);
  Settings settings = std::move(settings_);
  CloseFirst close_first(connection, kH3NoError);  // whatever the answer's fate
  Connecting connect = std::move(connect_);
  const auto deadline = runtime::Clock::now() + session::detail::close_timeout(connection.rtt());
  auto rejected = co_await std::move(connect).reject(std::move(response));
  if (!rejected) co_return Err(ServerError::connect(std::move(rejected).error()));
  co_await acknowledged(std::move(*rejected), deadline);
  co_return Result<void, ServerError>{};
}

// ---- the pending handshakes ----------------------------------------------------
//
// The connection attempts and pending handshakes form a runtime::GatedQueue: a
// pull takes the endpoint's next attempt, a task of its own runs its handshake,
// and every step of both passes the queue's gate, open while an accept call
// waits. So they advance only inside a waiting accept call, and abandoning that
// call loses nothing.

namespace {

// The endpoint's pulls end once it accepts no more connections.
struct EndpointStopped {};

asio::awaitable<Result<quic::Incoming, EndpointStopped>> next_attempt(quic::QuicEndpoint endpoint) {
  auto accept = endpoint.accept();
  auto incoming = co_await std::move(accept);
  if (!incoming) co_return Err(EndpointStopped{});
  co_return std::move(*incoming);
}

// The handshake raced against the set-up deadline, when there is one. On one strand, through the
// gate (the race's two branches then complete on one thread); the timer, like every step, passes the
// gate, so a handshake past its deadline is dropped once an accept call waits.
asio::awaitable<Result<Request, ServerError>> handshake_within(quic::Incoming incoming,
                                                               std::shared_ptr<SessionSet> sessions,
                                                               std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  const auto deadline = runtime::Clock::now() + limit;
  auto accept = [](quic::Incoming incoming, std::shared_ptr<SessionSet> sessions)
      -> asio::awaitable<Result<Request, ServerError>> {
    // Past the deadline it ends at its next step with a value (see session/cancellation.h).
    co_await asio::this_coro::throw_if_cancelled(false);
    co_return co_await Request::accept(std::move(incoming), std::move(sessions));
  };
  auto race = (accept(std::move(incoming), std::move(sessions)) || runtime::sleep_until(deadline));
  auto outcome = co_await std::move(race);
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  co_return Err(ServerError::connection(quic::ConnectionError::of(quic::ConnectionError::Kind::TimedOut)));
}

// The Request of a finished handshake; handshakes that fail are dropped silently.
asio::awaitable<std::optional<Request>> handshake(quic::Incoming incoming, std::shared_ptr<SessionSet> sessions,
                                                  std::optional<std::chrono::milliseconds> limit) {
  auto run = limit ? handshake_within(std::move(incoming), std::move(sessions), *limit)
                   : Request::accept(std::move(incoming), std::move(sessions));
  auto request = co_await std::move(run);
  if (!request) co_return std::nullopt;
  co_return std::move(*request);
}

using HandshakeQueue = runtime::GatedQueue<quic::Incoming, Request, EndpointStopped>;

}  // namespace

struct Server::Core {
  Core(quic::QuicEndpoint ep, const asio::any_io_executor& executor, std::optional<std::chrono::milliseconds> limit)
      : endpoint(std::move(ep)),
        handshakes(HandshakeQueue::create(
            executor, runtime::OnDrain::Cancel, [source = endpoint] { return next_attempt(source); },
            [sessions = sessions, limit](quic::Incoming incoming) {
              return handshake(std::move(incoming), sessions, limit);
            },
            // Each handshake runs on its connection's worker: its QUIC operations then start and
            // complete without a hop between threads, and handshakes of connections on different
            // workers run side by side.
            [](const quic::Incoming& incoming) { return incoming.executor(); })) {}

  quic::QuicEndpoint endpoint;
  std::shared_ptr<SessionSet> sessions = std::make_shared<SessionSet>();
  // The pulls from the endpoint and the pending handshakes (each bounded by the set-up deadline,
  // when there is one).
  std::shared_ptr<HandshakeQueue> handshakes;
};

// The server is gone: every pending handshake is cancelled and winds down.
Server::~Server() {
  if (core_) core_->handshakes->drain();
}

asio::ip::udp::endpoint Server::local_address() const { return core_->endpoint.local_address(); }
const quic::QuicEndpoint& Server::endpoint() const { return core_->endpoint; }
const std::shared_ptr<SessionSet>& Server::sessions() const { return core_->sessions; }

// A cancelled call ends with none, the value the caller discards, and never
// with an exception (see session/cancellation.h).
asio::awaitable<std::optional<Request>> Server::accept() {
  auto core = core_;
  // A finished handshake is returned before a new connection attempt is taken in.
  auto poll = [](HandshakeQueue::Pass& pass) -> std::optional<std::optional<Request>> {
    if (auto request = pass.take()) return std::optional<Request>(std::move(*request));
    if (pass.failed()) return std::optional<Request>();  // the endpoint accepts no more connections
    pass.pull();
    return std::nullopt;
  };
  auto next = core->handshakes->next<std::optional<Request>>(poll);
  auto request = co_await std::move(next);
  if (!request) co_return std::nullopt;
  co_return std::move(*request);
}

// ---- ServerBuilder ----------------------------------------------------------

ServerBuilder&& ServerBuilder::with_address(asio::ip::udp::endpoint address) && {
  address_ = address;
  return std::move(*this);
}

ServerBuilder&& ServerBuilder::with_congestion_controller(quic::CongestionControl congestion) && {
  congestion_ = congestion;
  return std::move(*this);
}

ServerBuilder&& ServerBuilder::with_liveness(Liveness liveness) && {
  liveness_ = liveness;
  return std::move(*this);
}

Result<Server, ServerError> ServerBuilder::with_certificate(const runtime::Executor& executor,
                                                            std::vector<Bytes> chain, Bytes key) && {
  // TLS 1.3 only, no client certificates, ALPN "h3" only, one certificate for every name.
  auto tls = quic::ServerTlsConfig::create(std::move(chain), std::move(key), provider_->priority());
  if (!tls) return Err(ServerError::tls(std::move(tls).error()));
  // One more bidirectional stream than the 100 a session may use: the client's
  // CONNECT stream takes one. Browsers do not wait for stream credit; they fail
  // stream creation at the limit, so without it a page gets only 99 streams.
  quic::TransportConfig transport = transport_config(congestion_);
  liveness_.apply(transport);
  transport.max_concurrent_bidi_streams += 1;
  auto endpoint = quic::QuicEndpoint::server(executor, quic::ServerConfig{std::move(*tls), transport}, address_);
  if (!endpoint) return Err(ServerError::io(endpoint.error()));
  return Server(std::make_shared<Server::Core>(std::move(*endpoint), executor, setup_deadline(transport)));
}

}  // namespace wt::endpoint
