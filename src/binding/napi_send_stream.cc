#include "binding/napi_send_stream.h"

#include "binding/classes.h"
#include "binding/method.h"
#include "binding/napi_send_closed.h"
#include "binding/stats.h"
#include "binding/stream_error.h"

namespace wt::binding {

namespace {

// The bodies run in the stream's CallQueue: no other body of the stream runs meanwhile.
template <class Slot>
asio::awaitable<Outcome> write_body(std::shared_ptr<Slot> slot, BufferArg data) {
  // The Buffer stays referenced until the transport lets go of the bytes (acknowledged or dropped).
  auto op = slot->stream.write_all(BufferArg::share(std::move(data)));
  auto written = co_await std::move(op);
  if (!written) co_return write_error_outcome(written.error());
  co_return JsValue(Null{});
}

// A write that follows another (see CallQueue): its outcome is the one it follows.
template <class Slot>
asio::awaitable<Outcome> follower_write_body(std::shared_ptr<Slot> slot, BufferArg data) {
  const std::size_t size = data.view().size();
  auto op = slot->stream.write_all(BufferArg::share(std::move(data)));
  (void)co_await std::move(op);
  slot->follower_bytes.fetch_sub(size);
  co_return JsValue(Null{});
}

template <class Slot>
asio::awaitable<Outcome> atomic_write_body(std::shared_ptr<Slot> slot, BufferArg data) {
  auto op = slot->stream.write_within_credit(BufferArg::share(std::move(data)));
  auto written = co_await std::move(op);
  if (!written) co_return write_error_outcome(written.error());
  if (!*written) co_return JsValue(false);
  co_return JsValue(Null{});
}

template <class Slot, class Op>
asio::awaitable<Outcome> locked_body(std::shared_ptr<Slot> slot, Op op) {
  auto done = op(slot->stream);
  if (!done) co_return Err(Error::generic(done.error().text()));
  co_return JsValue(Undefined{});
}

// The body `Fn(slot, data)`, made on the worker that runs it (see body.h).
template <auto Fn, class Slot>
Body on_worker(std::shared_ptr<Slot> slot, BufferArg data) {
  return Body::made_where_run([slot = std::move(slot), data = std::move(data)]() mutable {
    return Fn(std::move(slot), std::move(data));
  });
}

}  // namespace

Queued NapiSendStream::write(BufferArg data) {
  const std::size_t size = data.view().size();
  // A write follows the pending write before it (or resolves at once when nothing is pending)
  // unless the stream is known to refuse it, or the bytes of followers not yet inside the send
  // window would pass kFollowerLimit. That saves a round trip to a worker and back per write.
  if (slot_->calls->may_follow() && slot_->follower_bytes.load() + size <= kFollowerLimit &&
      slot_->stream.write_may_succeed()) {
    slot_->follower_bytes.fetch_add(size);
    return Queued{slot_->calls, on_worker<&follower_write_body<Slot>>(slot_, std::move(data)), Queued::Mode::Follower};
  }
  return Queued{slot_->calls, on_worker<&write_body<Slot>>(slot_, std::move(data)), Queued::Mode::Followable};
}

Queued NapiSendStream::write_atomic(BufferArg data) {
  return Queued{slot_->calls, on_worker<&atomic_write_body<Slot>>(slot_, std::move(data))};
}

Queued NapiSendStream::finish() {
  return Queued{slot_->calls, locked_body(slot_, [](session::SendStream& s) { return s.finish(); })};
}

Queued NapiSendStream::reset(ErrorCode arg) {
  const std::uint32_t code = arg.value;
  return Queued{slot_->calls, locked_body(slot_, [code](session::SendStream& s) { return s.reset(code); })};
}

Queued NapiSendStream::set_priority(Priority arg) {
  const std::int32_t priority = arg.value;
  return Queued{slot_->calls,
                locked_body(slot_, [priority](session::SendStream& s) { return s.set_priority(priority); })};
}

Result<JsValue, Error> NapiSendStream::closed() {
  if (!slot_->calls->idle()) return Err(Error::generic("send stream busy"));
  return JsValue(new_instance(std::make_unique<NapiSendClosed>(slot_->stream)));
}

Result<JsValue, Error> NapiSendStream::stats() { return JsValue(send_stream_stats(slot_->stream.stats())); }

ClassDefinition send_stream_class() {
  return {NapiSendStream::kClass,
          {
              instance_method("closed", method<&NapiSendStream::closed>),
              instance_method("finish", method<&NapiSendStream::finish>),
              instance_method("reset", method<&NapiSendStream::reset>),
              instance_method("setPriority", method<&NapiSendStream::set_priority>),
              instance_method("stats", method<&NapiSendStream::stats>),
              instance_method("write", method<&NapiSendStream::write>),
              instance_method("writeAtomic", method<&NapiSendStream::write_atomic>),
          }};
}

}  // namespace wt::binding
