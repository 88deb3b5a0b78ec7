#pragma once
// NapiRecvStream: a script's handle on one receive stream, under an asynchronous mutex queued for at
// the call and held across a whole read until its Promise settled (so reads resolve in call order,
// and stop waits behind a pending read).
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "binding/class_id.h"
#include "binding/js_value.h"
#include "runtime/async_mutex.h"
#include "session/recv_stream.h"

namespace wt::binding {

class NapiRecvStream : public Native {
 public:
  static constexpr ClassId kClass = ClassId::RecvStream;

  explicit NapiRecvStream(session::RecvStream stream) : slot_(std::make_shared<Slot>(std::move(stream))) {}

  // Promise of a Buffer (the next chunk), null (clean end) or a NapiStreamError (reset, session).
  // Each call holds the stream's mutex until its Promise has settled.
  Pending read(std::uint32_t max_size);
  Pending stop(std::uint32_t code);

 private:
  struct Slot {
    explicit Slot(session::RecvStream s) : stream(std::move(s)) {}
    runtime::AsyncMutex mutex;
    session::RecvStream stream;  // guarded by mutex
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace wt::binding
