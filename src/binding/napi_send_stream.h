#pragma once
// NapiSendStream: a script's handle on one send stream. Every call runs in the stream's CallQueue
// (its asynchronous lock), queued when the script makes the call and held across the whole write,
// including the wait for credit, so calls on one stream run in the order they were made and settle
// in that order; a write made behind a pending write settles together with it (see CallQueue).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "binding/buffer_arg.h"
#include "binding/class_id.h"
#include "binding/js_value.h"
#include "binding/call_queue.h"
#include "binding/convert.h"
#include "session/send_stream.h"

namespace wt::binding {

class NapiSendStream : public Native {
 public:
  static constexpr ClassId kClass = ClassId::SendStream;

  explicit NapiSendStream(session::SendStream stream)
      : slot_(std::make_shared<Slot>(std::move(stream))) {}

  // Bytes that writes following another (see CallQueue) may have waiting outside the transport's
  // send window.
  static constexpr std::size_t kFollowerLimit = 1024 * 1024;

  // Promise of null, or of a NapiStreamError for a stop by the peer or a session failure.
  Queued write(BufferArg data);
  // A write of all of `data` only if the peer's flow-control credit left after the writes before
  // it covers the whole: Promise of null once written as write's, of false when the credit was
  // too small (nothing is written), or of a NapiStreamError. Later writes never follow it.
  Queued write_atomic(BufferArg data);
  Queued finish();
  Queued reset(ErrorCode code);
  Queued set_priority(Priority priority);
  // Synchronous: a NapiSendClosed, or "send stream busy" while any call runs or waits.
  Result<JsValue, Error> closed();
  // Synchronous, never waits (also while calls run): bytes written, sent and acknowledged.
  Result<JsValue, Error> stats();

 private:
  struct Slot {
    // The queue runs on the stream's connection strand (see CallQueue).
    explicit Slot(session::SendStream s) : calls(std::make_shared<CallQueue>(s.executor())), stream(std::move(s)) {}
    std::shared_ptr<CallQueue> calls;
    // Used by the bodies in `calls`; the JavaScript thread only copies it, asks whether a write
    // may succeed or reads its statistics (all safe while a body runs).
    session::SendStream stream;
    std::atomic<std::size_t> follower_bytes{0};  // of followers, not yet inside the send window
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace wt::binding
