#include "binding/napi_recv_stream.h"

#include "binding/classes.h"
#include "binding/method.h"
#include "binding/stats.h"
#include "binding/stream_error.h"

namespace wt::binding {

namespace {

// The bodies run in the stream's CallQueue: no other body of the stream runs meanwhile.
template <class Slot>
asio::awaitable<Outcome> read_body(std::shared_ptr<Slot> slot, std::uint32_t max_size) {
  auto chunk = co_await slot->stream.read_chunk(max_size);
  if (!chunk) co_return read_error_outcome(chunk.error());
  if (!*chunk) co_return JsValue(Null{});
  // The chunk's bytes move into the Buffer's backing store: copied once, by the transport.
  co_return JsValue(std::move((*chunk)->bytes));
}

template <class Slot>
asio::awaitable<Outcome> stop_body(std::shared_ptr<Slot> slot, std::uint32_t code) {
  auto stopped = slot->stream.stop(code);
  if (!stopped) co_return Err(Error::generic(stopped.error().text()));
  co_return JsValue(Undefined{});
}

}  // namespace

Queued NapiRecvStream::read(ReadSize max_size) {
  return Queued{slot_->calls, Body::made_where_run([slot = slot_, size = max_size.value]() mutable {
                  return read_body(std::move(slot), size);
                })};
}

Queued NapiRecvStream::stop(ErrorCode code) { return Queued{slot_->calls, stop_body(slot_, code.value)}; }

Result<JsValue, Error> NapiRecvStream::stats() { return JsValue(recv_stream_stats(slot_->stream.stats())); }

ClassDefinition recv_stream_class() {
  return {NapiRecvStream::kClass,
          {
              instance_method("read", method<&NapiRecvStream::read>),
              instance_method("stats", method<&NapiRecvStream::stats>),
              instance_method("stop", method<&NapiRecvStream::stop>),
          }};
}

}  // namespace wt::binding
