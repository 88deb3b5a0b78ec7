#pragma once
// NapiSendStream: a script's handle on one send stream. Every call runs under the stream's
// asynchronous mutex, queued for when the script makes the call and held across the whole write
// (including the wait for credit) until the call's Promise has settled, so calls on one stream run
// and settle one at a time in the order they were made.
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "binding/buffer_arg.h"
#include "binding/class_id.h"
#include "binding/js_value.h"
#include "runtime/async_mutex.h"
#include "session/send_stream.h"

namespace wt::binding {

class NapiSendStream : public Native {
 public:
  static constexpr ClassId kClass = ClassId::SendStream;

  explicit NapiSendStream(session::SendStream stream)
      : slot_(std::make_shared<Slot>(std::move(stream))) {}

  // Promise of null, or of a NapiStreamError for a stop by the peer or a session failure.
  // Each call holds the stream's mutex until its Promise has settled.
  Pending write(BufferArg data);
  Pending finish();
  Pending reset(std::uint32_t code);
  Pending set_priority(std::int32_t priority);
  // Synchronous: a NapiSendClosed, or "send stream busy" while any call holds or awaits the mutex.
  Result<JsValue, Error> closed();

 private:
  struct Slot {
    explicit Slot(session::SendStream s) : stream(std::move(s)) {}
    runtime::AsyncMutex mutex;
    session::SendStream stream;  // guarded by mutex
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace wt::binding
