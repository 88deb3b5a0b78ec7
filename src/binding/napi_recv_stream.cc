#include "binding/napi_recv_stream.h"

#include "binding/classes.h"
#include "binding/method.h"
#include "binding/queued_lock.h"
#include "binding/stream_error.h"

namespace wt::binding {

namespace {

template <class Slot>
asio::awaitable<Outcome> read_body(std::shared_ptr<Slot> slot, std::shared_ptr<QueuedLock> ticket,
                                   std::uint32_t max_size) {
  auto guard = co_await ticket->acquire();
  ticket->keep(std::move(guard));
  ticket.reset();  // the Promise's Pending::held alone now decides when the lock goes
  auto chunk = co_await slot->stream.read_chunk(max_size);
  if (!chunk) co_return read_error_outcome(chunk.error());
  if (!*chunk) co_return JsValue(Null{});
  // The chunk's bytes move into the Buffer's backing store: copied once, by the transport.
  co_return JsValue(std::move((*chunk)->bytes));
}

template <class Slot>
asio::awaitable<Outcome> stop_body(std::shared_ptr<Slot> slot, std::shared_ptr<QueuedLock> ticket,
                                   std::uint32_t code) {
  auto guard = co_await ticket->acquire();
  ticket->keep(std::move(guard));
  ticket.reset();  // the Promise's Pending::held alone now decides when the lock goes
  auto stopped = slot->stream.stop(code);
  if (!stopped) co_return Err(Error::generic(stopped.error().text()));
  co_return JsValue(Undefined{});
}

}  // namespace

Pending NapiRecvStream::read(std::uint32_t max_size) {
  auto ticket = QueuedLock::enqueue(slot_->mutex);
  return Pending{read_body(slot_, ticket, max_size), ticket};
}

Pending NapiRecvStream::stop(std::uint32_t code) {
  auto ticket = QueuedLock::enqueue(slot_->mutex);
  return Pending{stop_body(slot_, ticket, code), ticket};
}

ClassDefinition recv_stream_class() {
  return {NapiRecvStream::kClass,
          {
              instance_method("read", method<&NapiRecvStream::read>),
              instance_method("stop", method<&NapiRecvStream::stop>),
          }};
}

}  // namespace wt::binding
