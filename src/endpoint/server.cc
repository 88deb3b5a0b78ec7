#include "endpoint/server.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <variant>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "endpoint/client.h"
#include "runtime/waiter_list.h"

namespace wt::endpoint {

// ---- Request ----------------------------------------------------------------

asio::awaitable<Result<Request, ServerError>> Request::accept(quic::Incoming incoming) {
  auto conn = co_await incoming.accept();
  if (!conn) co_return Err(ServerError::connection(std::move(conn).error()));
  auto settings = co_await Settings::connect(*conn);
  if (!settings) co_return Err(ServerError::settings(std::move(settings).error()));
  auto connect = co_await Connecting::accept(*conn);
  if (!connect) co_return Err(ServerError::connect(std::move(connect).error()));
  co_return Request(std::move(*conn), std::move(*settings), std::move(*connect));
}

asio::awaitable<Result<session::Session, ServerError>> Request::ok() && {
  // Moved into this frame: the caller's Request is consumed.
  quic::QuicConnection connection = std::move(connection_);
  Settings settings = std::move(settings_);
  Connecting connect = std::move(connect_);
  auto connected = co_await std::move(connect).respond(*http::StatusCode::from(http::StatusCode::OK));
  if (!connected) co_return Err(ServerError::connect(std::move(connected).error()));
  co_return session::Session::create(co_await asio::this_coro::executor, std::move(connection), std::move(settings),
                                     std::move(*connected));
}

asio::awaitable<Result<void, ServerError>> Request::reject(http::StatusCode status) && {
  quic::QuicConnection connection = std::move(connection_);
  Settings settings = std::move(settings_);
  Connecting connect = std::move(connect_);
  auto rejected = co_await std::move(connect).reject(status);
  if (!rejected) co_return Err(ServerError::connect(std::move(rejected).error()));
  co_return Result<void, ServerError>{};
}

// ---- the handshake gate -------------------------------------------------------
//
// The pending handshakes are coroutines whose every resumption goes through a
// Gate: while some accept call waits, the gate is open and passes work on to
// the handshakes' strand; while none waits, it holds the work back, in order,
// until the next accept call opens it. So the handshakes advance only inside a
// waiting accept call, and abandoning that call loses nothing.

namespace {

// A queued piece of work: move-only, run once.
class Work {
 public:
  template <class F>
  explicit Work(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}
  void operator()() { impl_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : f(std::move(f)) {}
    void run() override { std::move(f)(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

class Gate {
 public:
  explicit Gate(const asio::any_io_executor& executor) : strand_(asio::make_strand(executor)) {}

  void submit(Work work) {
    std::unique_lock lock(mutex_);
    if (opened_ == 0 && !drained_) {
      held_.push_back(std::move(work));
      return;
    }
    lock.unlock();
    asio::post(strand_, std::move(work));
  }
  void open() { release(+1, false); }
  void close() {
    std::lock_guard lock(mutex_);
    --opened_;
  }
  // Opens for good: the server is gone and its handshakes must wind down.
  void drain() { release(0, true); }

  const asio::strand<asio::any_io_executor>& strand() const noexcept { return strand_; }

 private:
  void release(int delta, bool drain) {
    // Posted under the lock, so that work submitted meanwhile cannot overtake
    // what was held (posting never runs the work inline).
    std::lock_guard lock(mutex_);
    opened_ += delta;
    drained_ = drained_ || drain;
    for (auto& w : held_) asio::post(strand_, std::move(w));
    held_.clear();
  }

  asio::strand<asio::any_io_executor> strand_;  // where the handshakes run, one step at a time
  std::mutex mutex_;
  int opened_ = 0;         // guarded by mutex_: accept calls waiting
  bool drained_ = false;   // guarded by mutex_: open for good
  std::deque<Work> held_;  // guarded by mutex_: work held back while closed, in order
};

// An executor whose work passes through a Gate. Models asio's standard
// executor requirements as far as any_io_executor needs them.
class GatedExecutor {
 public:
  explicit GatedExecutor(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}

  template <class F>
  void execute(F&& f) const {
    gate_->submit(Work(std::forward<F>(f)));
  }

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return asio::query(gate_->strand(), asio::execution::context);
  }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  GatedExecutor require(asio::execution::blocking_t::never_t) const { return *this; }

  friend bool operator==(const GatedExecutor& a, const GatedExecutor& b) noexcept { return a.gate_ == b.gate_; }
  friend bool operator!=(const GatedExecutor& a, const GatedExecutor& b) noexcept { return a.gate_ != b.gate_; }

 private:
  std::shared_ptr<Gate> gate_;
};

// Opens the gate for the lifetime of one accept call (also when the call is
// cancelled or its coroutine destroyed).
class OpenGate {
 public:
  explicit OpenGate(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) { gate_->open(); }
  ~OpenGate() { gate_->close(); }
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;

 private:
  std::shared_ptr<Gate> gate_;
};

// co_spawn hands a default-constructed value to its completion when the
// coroutine throws, which a Result cannot be.
asio::awaitable<std::optional<Result<Request, ServerError>>> handshake(quic::Incoming incoming) {
  co_return co_await Request::accept(std::move(incoming));
}

}  // namespace

struct Server::Core : std::enable_shared_from_this<Server::Core> {
  explicit Core(quic::QuicEndpoint ep, const asio::any_io_executor& executor)
      : endpoint(std::move(ep)), gate(std::make_shared<Gate>(executor)) {}

  // On the gate's strand: a new pending handshake for `incoming`.
  void start(quic::Incoming incoming) {
    asio::post(gate->strand(), [self = shared_from_this(), incoming = std::move(incoming)]() mutable {
      const std::uint64_t id = self->next_id++;
      auto& signal = self->pending[id];
      asio::co_spawn(GatedExecutor(self->gate), handshake(std::move(incoming)),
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
  std::shared_ptr<Gate> gate;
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

namespace {

asio::awaitable<std::optional<Request>> accept_on_strand(std::shared_ptr<Server::Core> core) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    // Enrolled before looking, so that a handshake finishing in between still wakes us.
    auto ticket = core->wake.enroll();
    if (auto request = core->take_finished()) co_return request;
    // Either wait abandoned here is harmless: an endpoint wait loses no attempt.
    auto next = co_await (core->endpoint.accept() || core->wake.wait(ticket));
    if (next.index() == 1) continue;
    auto incoming = std::get<0>(std::move(next));
    if (!incoming) co_return std::nullopt;
    core->start(std::move(*incoming));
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
                           std::move(handler)(e, std::move(r));  // a caught exception is rethrown in the caller
                         });
                       }));
  }

  std::shared_ptr<Server::Core> core;
};

}  // namespace

asio::awaitable<std::optional<Request>> Server::accept() {
  auto core = core_;
  OpenGate open(core->gate);
  StrandAccept initiation{core};  // named: g++ 12 mishandles temporaries inside co_await
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<Request>)>(
      std::move(initiation), asio::use_awaitable);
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

Result<Server, ServerError> ServerBuilder::with_certificate(const runtime::Executor& executor,
                                                            std::vector<Bytes> chain, Bytes key) && {
  // TLS 1.3 only, no client certificates, ALPN "h3" only, one certificate for every name.
  auto tls = quic::ServerTlsConfig::create(std::move(chain), std::move(key), provider_->priority());
  if (!tls) return Err(ServerError::tls(std::move(tls).error()));
  // One more bidirectional stream than the 100 a session may use: the client's
  // CONNECT stream takes one. Browsers do not wait for stream credit; they fail
  // stream creation at the limit, so without it a page gets only 99 streams.
  quic::TransportConfig transport = transport_config(congestion_);
  transport.max_concurrent_bidi_streams += 1;
  auto endpoint = quic::QuicEndpoint::server(executor, quic::ServerConfig{std::move(*tls), transport}, address_);
  if (!endpoint) return Err(ServerError::io(endpoint.error()));
  return Server(std::make_shared<Server::Core>(std::move(*endpoint), executor));
}

}  // namespace wt::endpoint
