#include "binding/napi_send_stream.h"

#include "binding/classes.h"
#include "binding/method.h"
#include "binding/napi_send_closed.h"
#include "binding/queued_lock.h"
#include "binding/stream_error.h"

namespace wt::binding {

namespace {

template <class Slot>
asio::awaitable<Outcome> write_body(std::shared_ptr<Slot> slot, std::shared_ptr<QueuedLock> ticket,
                                    BufferArg data) {
  auto guard = co_await ticket->acquire();
  ticket->keep(std::move(guard));
  ticket.reset();  // the Promise's Pending::held alone now decides when the lock goes
  // The Buffer stays referenced until the transport lets go of the bytes (acknowledged or dropped).
  auto op = slot->stream.write_all(BufferArg::share(std::move(data)));
  auto written = co_await std::move(op);
  if (!written) co_return write_error_outcome(written.error());
  co_return JsValue(Null{});
}

template <class Slot, class Op>
asio::awaitable<Outcome> locked_body(std::shared_ptr<Slot> slot, std::shared_ptr<QueuedLock> ticket, Op op) {
  auto guard = co_await ticket->acquire();
  ticket->keep(std::move(guard));
  ticket.reset();  // the Promise's Pending::held alone now decides when the lock goes
  auto done = op(slot->stream);
  if (!done) co_return Err(Error::generic(done.error().text()));
  co_return JsValue(Undefined{});
}

}  // namespace

Pending NapiSendStream::write(BufferArg data) {
  auto ticket = QueuedLock::enqueue(slot_->mutex);
  return Pending{write_body(slot_, ticket, std::move(data)), ticket};
}

Pending NapiSendStream::finish() {
  auto ticket = QueuedLock::enqueue(slot_->mutex);
  return Pending{locked_body(slot_, ticket, [](session::SendStream& s) { return s.finish(); }), ticket};
}

Pending NapiSendStream::reset(std::uint32_t code) {
  auto ticket = QueuedLock::enqueue(slot_->mutex);
  return Pending{locked_body(slot_, ticket, [code](session::SendStream& s) { return s.reset(code); }), ticket};
}

Pending NapiSendStream::set_priority(std::int32_t priority) {
  auto ticket = QueuedLock::enqueue(slot_->mutex);
  return Pending{locked_body(slot_, ticket, [priority](session::SendStream& s) { return s.set_priority(priority); }),
                 ticket};
}

Result<JsValue, Error> NapiSendStream::closed() {
  auto guard = slot_->mutex.try_lock();
  if (!guard) return Err(Error::generic("send stream busy"));
  return JsValue(new_instance(std::make_unique<NapiSendClosed>(slot_->stream)));
}

ClassDefinition send_stream_class() {
  return {NapiSendStream::kClass,
          {
              instance_method("closed", method<&NapiSendStream::closed>),
              instance_method("finish", method<&NapiSendStream::finish>),
              instance_method("reset", method<&NapiSendStream::reset>),
              instance_method("setPriority", method<&NapiSendStream::set_priority>),
              instance_method("write", method<&NapiSendStream::write>),
          }};
}

}  // namespace wt::binding
