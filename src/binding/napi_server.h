#pragma once
// NapiServer: a listening WebTransport server that hands out session requests one at a time. The
// server sits in a slot behind an asynchronous mutex that accept() holds for its whole wait; close()
// never waits for it: it marks the slot closed and wakes the waiting accept, which drops the server
// and resolves null.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "binding/buffer_view.h"
#include "binding/class_id.h"
#include "binding/js_value.h"
#include "binding/liveness_options.h"
#include "endpoint/server.h"
#include "runtime/async_mutex.h"
#include "runtime/waiter_list.h"

namespace wt::binding {

class NapiServer : public Native {
 public:
  static constexpr ClassId kClass = ClassId::Server;

  explicit NapiServer(endpoint::Server server)
      : local_(server.local_address()),
        home_(server.endpoint().executor()),
        slot_(std::make_shared<Slot>(std::move(server))) {}

  // `options` (NapiLivenessOptions) sets the idle timeout, keep-alive and handshake timeout.
  static Result<JsValue, Error> bind(std::string address, BufferView certificate, BufferView key,
                                     std::optional<LivenessOptions> options);

  // Promise of a NapiRequest, or null once the server is closed or its endpoint stopped.
  asio::awaitable<Outcome> accept();
  // Synchronous; never waits for a pending accept().
  Result<JsValue, Error> close();
  // The bound address ({ address, family, port }: the port chosen when 0 was asked for); null once
  // closed.
  Result<JsValue, Error> local_address();
  // Promise of undefined: close(), then every session the server handed out is asked to drain,
  // those still open after the grace period are closed with the code and reason, and it resolves
  // once all have ended and the server's UDP socket is released.
  asio::awaitable<Outcome> shutdown(std::optional<ShutdownOptions> options);
  // Where the members' bodies run: the worker of the server's socket reader, where its pending
  // handshakes and a connection made while no other lives run too.
  runtime::Executor home_executor() const { return home_; }

  struct Slot {
    explicit Slot(endpoint::Server s)
        : sessions(s.sessions()), endpoint(s.endpoint().weak()), server(std::move(s)) {}
    // Kept past the server's release, for shutdown().
    const std::shared_ptr<endpoint::SessionSet> sessions;
    const quic::WeakQuicEndpoint endpoint;
    runtime::AsyncMutex mutex;
    std::optional<endpoint::Server> server;  // guarded by mutex; empty once closed
    std::atomic<bool> closed{false};         // set by close(), seen by the waiting accept
    runtime::WaiterList close_signal;        // woken by close()
  };

 private:
  asio::ip::udp::endpoint local_;  // read when bound: the slot's server is behind its mutex
  runtime::Executor home_;
  std::shared_ptr<Slot> slot_;
};

}  // namespace wt::binding
