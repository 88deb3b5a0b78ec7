#pragma once
// NapiRecvStream: a script's handle on one receive stream. Every call runs in the stream's CallQueue
// (its asynchronous lock), queued when the script makes the call and held across a whole read, so
// reads resolve in call order and stop waits behind a pending read.
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "binding/class_id.h"
#include "binding/js_value.h"
#include "binding/call_queue.h"
#include "binding/convert.h"
#include "session/recv_stream.h"

namespace wt::binding {

class NapiRecvStream : public Native {
 public:
  static constexpr ClassId kClass = ClassId::RecvStream;

  explicit NapiRecvStream(session::RecvStream stream) : slot_(std::make_shared<Slot>(std::move(stream))) {}

  // Promise of a Buffer (the next chunk), null (clean end) or a NapiStreamError (reset, session).
  Queued read(ReadSize max_size);
  Queued stop(ErrorCode code);
  // Synchronous, never waits (also while a read runs): bytes received and read.
  Result<JsValue, Error> stats();

 private:
  struct Slot {
    // The queue runs on the stream's connection strand (see CallQueue).
    explicit Slot(session::RecvStream s) : calls(std::make_shared<CallQueue>(s.executor())), stream(std::move(s)) {}
    std::shared_ptr<CallQueue> calls;
    // Used by the bodies in `calls`; the JavaScript thread only reads its statistics (safe while a
    // body runs).
    session::RecvStream stream;
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace wt::binding
