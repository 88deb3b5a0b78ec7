#pragma once
// NapiSendClosed: the wait for the peer to stop a send stream, built by NapiSendStream.closed() from
// its own copy of the stream; wait() takes it out once.
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "binding/class_id.h"
#include "binding/js_value.h"
#include "runtime/async_mutex.h"
#include "session/send_stream.h"

namespace wt::binding {

class NapiSendClosed : public Native {
 public:
  static constexpr ClassId kClass = ClassId::SendClosed;

  explicit NapiSendClosed(session::SendStream stream) : slot_(std::make_shared<Slot>(std::move(stream))) {}

  // Promise of a NapiStreamError (stopped with a code, or the session failed) or null (ended
  // without a code); "already waited" on every call after the first.
  asio::awaitable<Outcome> wait();

 private:
  struct Slot {
    explicit Slot(session::SendStream s) : stream(std::move(s)) {}
    runtime::AsyncMutex mutex;
    std::optional<session::SendStream> stream;  // guarded by mutex; taken by the first wait()
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace wt::binding
