#pragma once
// NapiSession: a script's handle on one WebTransport session. Asynchronous members work on their own
// clone of the session handle; closed() caches the first close information it computes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "binding/buffer_view.h"
#include "binding/class_id.h"
#include "binding/convert.h"
#include "binding/datagram_inbox.h"
#include "binding/js_value.h"
#include "runtime/async_mutex.h"
#include "session/session.h"

namespace wt::binding {

// session_error_to_close_info: a WebTransport close keeps its code and reason; any other ending is
// code 0 with the error's full text.
CloseInfo session_error_to_close_info(const session::SessionError& error);

class NapiSession : public Native {
 public:
  static constexpr ClassId kClass = ClassId::Session;

  explicit NapiSession(session::Session session)
      : session_(std::move(session)), cache_(std::make_shared<Cache>()) {}
  ~NapiSession() override;
  // Where the members' bodies run: the connection's strand.
  runtime::Executor home_executor() const { return session_.executor(); }

  asio::awaitable<Outcome> open_bi();
  asio::awaitable<Outcome> open_uni();
  // The same only if the peer's stream limit allows a stream now: Promise of the stream, or of
  // null when it allows none (nothing waits for the peer).
  asio::awaitable<Outcome> open_bi_now();
  asio::awaitable<Outcome> open_uni_now();
  asio::awaitable<Outcome> accept_bi();
  asio::awaitable<Outcome> accept_uni();
  Result<JsValue, Error> send_datagram(BufferView data);
  // Settled by the session's DatagramInbox, made at the first call.
  ToInbox recv_datagram();
  Result<JsValue, Error> max_datagram_size();
  // The reason is cut to 1024 bytes by the session layer.
  Result<JsValue, Error> close(ErrorCode code, std::string reason);
  // Ends the session at once: no close capsule, the connection closed with the code.
  Result<JsValue, Error> terminate(ErrorCode code);
  // Never rejects.
  asio::awaitable<Outcome> closed();
  // Promise of true once the peer asked the session to drain (WT_DRAIN_SESSION or GOAWAY), of
  // false once the session ended without that. Never rejects.
  asio::awaitable<Outcome> draining();
  Result<JsValue, Error> protocol();
  // The CONNECT response's field lines, as received (client) or sent (server).
  Result<JsValue, Error> response_headers();
  // { address, family, port } of this side's socket and of the peer.
  Result<JsValue, Error> local_address();
  Result<JsValue, Error> remote_address();
  // Synchronous, never waits: the connection's statistics as the W3C API's getStats() names them.
  Result<JsValue, Error> stats();
  // Promise of a Buffer of `length` bytes (TLS exporter of the session); rejects with the limits'
  // texts, or the session's error once it has ended.
  asio::awaitable<Outcome> export_keying_material(BufferView label, BufferView context, std::uint32_t length);

 private:
  // The close-information cache: empty until the first closed() completes.
  struct Cache {
    runtime::AsyncMutex mutex;
    std::optional<CloseInfo> info;  // guarded by mutex
  };

  session::Session session_;
  std::shared_ptr<Cache> cache_;
  std::shared_ptr<DatagramInbox> inbox_;  // JavaScript thread only
};

}  // namespace wt::binding
