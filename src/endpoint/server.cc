#include "endpoint/server.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string_view>
#include <variant>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "endpoint/client.h"
#include "runtime/waiter_list.h"
#include "session/cancellation.h"
#include "session/close_task.h"
#include "session/gate.h"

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
// The pending handshakes are coroutines whose every step passes a session::Gate,
// open while an accept call waits: so they advance only inside a waiting accept
// call, and abandoning that call loses nothing.

namespace {

// The handshake raced against the set-up deadline, when there is one. On the gate's strand
// (the race's two branches then complete on one thread); the timer, like every step, passes the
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

// co_spawn hands a default-constructed value to its completion when the
// coroutine throws, which a Result cannot be.
asio::awaitable<std::optional<Result<Request, ServerError>>> handshake(quic::Incoming incoming,
                                                                       std::shared_ptr<SessionSet> sessions,
                                                                       std::optional<std::chrono::milliseconds> limit) {
  if (limit) co_return co_await handshake_within(std::move(incoming), std::move(sessions), *limit);
  co_return co_await Request::accept(std::move(incoming), std::move(sessions));
}

}  // namespace

struct Server::Core : std::enable_shared_from_this<Server::Core> {
  Core(quic::QuicEndpoint ep, const asio::any_io_executor& executor, std::optional<std::chrono::milliseconds> limit)
      : endpoint(std::move(ep)), gate(session::Gate::create(executor)), setup_limit(limit) {}

  // On the gate's strand: a new pending handshake for `incoming`.
  void start(quic::Incoming incoming) {
    asio::post(gate->strand(), [self = shared_from_this(), incoming = std::move(incoming)]() mutable {
      const std::uint64_t id = self->next_id++;
      auto& signal = self->pending[id];
      asio::co_spawn(self->gate->executor(), handshake(std::move(incoming), self->sessions, self->setup_limit),
                     asio::bind_cancellation_slot(
                         signal.slot(), [self, id](std::exception_ptr, std::optional<Result<Request, ServerError>> r) {
                           // Runs on the strand (through the gate). The signal is
                           // dropped later: its slot is still in use during this call.
                           asio::post(self->gate->strand(), [self, id] { self->pending.erase(id); });
                           if (!r || !*r) return;  // failed handshakes are dropped silently
                           {
                             std::lock_guard lock(self->mutex);
                             self->finished.push_back(std::move(**r));
                           }
                           self->wake.wake_all();
                         }));
    });
  }

  std::optional<Request> take_finished() {
    std::lock_guard lock(mutex);
    if (finished.empty()) return std::nullopt;
    Request r = std::move(finished.front());
    finished.pop_front();
    return r;
  }

  // The server is gone: every pending handshake is cancelled and winds down.
  void abandon() {
    gate->drain();
    asio::post(gate->strand(), [self = shared_from_this()] {
      for (auto& [id, signal] : self->pending) signal.emit(asio::cancellation_type::all);
    });
  }

  quic::QuicEndpoint endpoint;
  std::shared_ptr<session::Gate> gate;
  std::optional<std::chrono::milliseconds> setup_limit;  // bounds each pending handshake
  std::shared_ptr<SessionSet> sessions = std::make_shared<SessionSet>();
  runtime::WaiterList wake;  // woken when a handshake finishes with a Request

  // On the gate's strand only.
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, asio::cancellation_signal> pending;  // by handshake

  std::mutex mutex;
  std::deque<Request> finished;  // guarded by mutex: handshakes done, not yet returned
};

Server::~Server() {
  if (core_) core_->abandon();
}

asio::ip::udp::endpoint Server::local_address() const { return core_->endpoint.local_address(); }
const quic::QuicEndpoint& Server::endpoint() const { return core_->endpoint; }
const std::shared_ptr<SessionSet>& Server::sessions() const { return core_->sessions; }

namespace {

// Waits for the next wake-up of `list`; false when the wait was cancelled.
asio::awaitable<bool> woken(runtime::WaiterList& list, runtime::WaiterList::Ticket ticket) {
  auto wait = list.async_wait(ticket, asio::experimental::as_tuple(asio::use_awaitable));
  auto [ec] = co_await std::move(wait);
  co_return !ec;
}

// A cancelled call ends with none, the value the caller discards, and never
// with an exception (see session/cancellation.h).
asio::awaitable<std::optional<Request>> accept_on_strand(std::shared_ptr<Server::Core> core) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    // A cancelled call takes no finished request: the caller would drop it.
    if (session::cancel_requested(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
    // Enrolled before looking, so that a handshake finishing in between still wakes us.
    auto ticket = core->wake.enroll();
    if (auto request = core->take_finished()) co_return request;
    // Either wait abandoned here is harmless: an endpoint wait loses no attempt.
    auto race = (core->endpoint.accept() || woken(core->wake, ticket));
    auto next = co_await std::move(race);
    if (next.index() == 1) continue;
    auto incoming = std::get<0>(std::move(next));
    if (incoming) {
      core->start(std::move(*incoming));  // also when cancelled: an attempt already taken is kept
    } else if (!session::cancel_requested(co_await asio::this_coro::cancellation_state)) {
      co_return std::nullopt;  // the endpoint accepts no more connections
    }  // else cancelled: the next turn ends the call
  }
}

// Runs `accept_on_strand` on the handshakes' strand, so that the race of the
// endpoint wait against the handshakes, and the cancellation of its loser,
// stay on one thread: Asio's cancellation slots are not safe to use from two
// threads at once. For the same reason a cancellation of the caller is carried
// over to the strand before it is emitted there.
struct StrandAccept {
  using Result = std::optional<Request>;

  struct Relay {
    asio::cancellation_signal signal;  // on the strand only
    bool finished = false;             // on the strand only: `signal` no longer has a listener
  };

  template <class Handler>
  void operator()(Handler handler) const {
    const asio::strand<asio::any_io_executor> strand = core->gate->strand();
    auto relay = std::make_shared<Relay>();
    auto outer = asio::get_associated_cancellation_slot(handler);
    if (outer.is_connected()) {
      outer.assign([relay, strand](asio::cancellation_type_t type) {
        asio::post(strand, [relay, type] {
          if (!relay->finished) relay->signal.emit(type);
        });
      });
    }
    auto run = [](std::shared_ptr<Server::Core> core, std::shared_ptr<Relay> relay) -> asio::awaitable<Result> {
      auto result = co_await accept_on_strand(std::move(core));
      relay->finished = true;
      co_return result;
    };
    asio::co_spawn(strand, run(core, relay),
                   asio::bind_cancellation_slot(
                       relay->signal.slot(),
                       [handler = std::move(handler), outer, relay](std::exception_ptr e, Result r) mutable {
                         relay->finished = true;
                         auto ex = asio::get_associated_executor(handler);
                         asio::post(ex, [handler = std::move(handler), outer, e, r = std::move(r)]() mutable {
                           if (outer.is_connected()) outer.clear();
                           std::move(handler)(e, std::move(r));
                         });
                       }));
  }

  std::shared_ptr<Server::Core> core;
};

}  // namespace

asio::awaitable<std::optional<Request>> Server::accept() {
  auto core = core_;
  session::GateOpener open(core->gate);
  if (session::cancel_requested(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
  StrandAccept initiation{core};  // named: g++ 12 mishandles temporaries inside co_await
  auto token = asio::experimental::as_tuple(asio::use_awaitable);
  auto op = asio::async_initiate<decltype(token), void(std::exception_ptr, std::optional<Request>)>(
      std::move(initiation), token);
  // Nothing in the call throws; should something (memory) fail, it is reported
  // as the end of accepting, not thrown at the caller.
  auto [thrown, request] = co_await std::move(op);
  co_return std::move(request);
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
