/*
 * Waits for the peer to stop a send stream and reports how it ended, as a value the script can
 * inspect.
 */
#include "binding/napi_send_closed.h"

#include <string>

#include "binding/classes.h"
#include "binding/method.h"
#include "binding/queued_lock.h"
#include "binding/stream_error.h"

namespace wt::binding {

namespace {

// The stream is swapped out under the lock but awaited without it, so a second wait() fails at
// once. Both a session failure and a stop resolve the promise with a stream error; a stop with
// code 7 reads "STOP_SENDING: 7".
template <class Slot>
asio::awaitable<Outcome> wait_body(std::shared_ptr<Slot> slot, std::shared_ptr<QueuedLock> ticket) {
  std::optional<session::SendStream> stream;
  {
    auto guard = co_await ticket->acquire();
    stream.swap(slot->stream);
  }
  if (!stream) co_return Err(Error::generic("already waited"));
  auto stopped = co_await stream->stopped();
  if (!stopped) co_return JsValue(session_stream_error(stopped.error()));
  if (!*stopped) co_return JsValue(Null{});
  std::uint32_t code = **stopped;
  co_return JsValue(StreamError{"STOP_SENDING: " + std::to_string(code), code, ErrorSource::Stream});
}

}  // namespace

asio::awaitable<Outcome> NapiSendClosed::wait() { return wait_body(slot_, QueuedLock::enqueue(slot_->mutex)); }

ClassDefinition send_closed_class() {
  return {NapiSendClosed::kClass, {instance_method("wait", method<&NapiSendClosed::wait>)}};
}

}  // namespace wt::binding
