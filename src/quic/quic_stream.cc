/*
 * Implements the send and receive sides of a stream on top of a connection and a stream ID. Copies
 * of a stream object share one half, whose atomic state decides at once, on any thread, whether
 * the side is still usable; only then is the request passed to the ConnectionImpl. Awaitable calls
 * keep the half in their coroutine, so a stream is not released while one of its operations waits.
 * When a half is destroyed, that same state tells the connection whether the side still has to be
 * ended.
 */
#include "quic/quic_stream.h"

#include <cstring>

#include <asio/use_awaitable.hpp>

#include "quic/detail/connection_impl.h"
#include "quic/detail/handles.h"

namespace wt::quic {
namespace detail {

// `counters` is fetched through the member `conn`, since `c` has been moved from; `conn` must
// therefore be declared before `counters` in the struct. Keeping the counters here lets stats()
// skip the stream lookup.
SendHalf::SendHalf(std::shared_ptr<ConnHandle> c, std::int64_t i)
    : conn(std::move(c)), id(i), counters(conn->impl->stream_counters(i)) {}

RecvHalf::RecvHalf(std::shared_ptr<ConnHandle> c, std::int64_t i)
    : conn(std::move(c)), id(i), counters(conn->impl->stream_counters(i)) {}

// The flag is true only if neither finish() nor reset() was called. The body runs before `conn` is
// destroyed, so the stream is released ahead of the connection.
SendHalf::~SendHalf() { conn->impl->release_send(id, state.load() == Open); }

// The flag is true when the stream was neither stopped nor read to its end, the case in which the
// peer may still be sending.
RecvHalf::~RecvHalf() { conn->impl->release_recv(id, !stopped.load() && !ended.load()); }

}  // namespace detail

std::uint64_t QuicSendStream::id() const { return static_cast<std::uint64_t>(half_->id); }

asio::any_io_executor QuicSendStream::executor() const { return half_->conn->impl->strand(); }

asio::awaitable<Result<void, WriteError>> QuicSendStream::write_all(SharedBytes bytes) {
  auto half = half_;
  // Finished or reset here: refused at once. The connection learns of a finish or reset through
  // a deferred step, which a write dispatched from its strand right after could overtake.
  if (half->state.load() != detail::SendHalf::Open) co_return Err(WriteError::of(WriteError::Kind::ClosedStream));
  // A reference is enough here because `half` stays in the frame. The lambda's capture copies the
  // shared pointer itself.
  auto& impl = half->conn->impl;
  // Built outside the co_await: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  auto op = detail::async_pending<detail::WriteResult>(
      impl->strand(),
      [impl, id = half->id, bytes = std::move(bytes)](std::shared_ptr<detail::Pending<detail::WriteResult>> p) mutable {
        impl->write(id, std::move(bytes), std::move(p));
      },
      [] { return detail::WriteResult(Err(WriteError::of(WriteError::Kind::ClosedStream))); }, asio::use_awaitable);
  co_return co_await std::move(op);
}

SendStreamStats QuicSendStream::stats() const { return half_->counters->send_stats(); }

bool QuicSendStream::write_may_succeed() const {
  // The local state is tested first, as a finish or reset may not have reached the connection yet.
  return half_->state.load() == detail::SendHalf::Open && !half_->conn->impl->write_known_to_fail(half_->id);
}

Result<void, ClosedStream> QuicSendStream::finish() {
  int expected = detail::SendHalf::Open;
  // The compare-exchange leaves Open only once, so when finish() and reset() race on several
  // threads, one of them wins and the other reports ClosedStream.
  if (!half_->state.compare_exchange_strong(expected, detail::SendHalf::Finished)) return Err(ClosedStream{});
  half_->conn->impl->finish(half_->id);
  return {};
}

// A stream this side already finished or reset is closed: reset and
// set_priority fail on it like a second finish does.
Result<void, ClosedStream> QuicSendStream::reset(std::uint64_t code) {
  int expected = detail::SendHalf::Open;
  if (!half_->state.compare_exchange_strong(expected, detail::SendHalf::Reset)) return Err(ClosedStream{});
  half_->conn->impl->reset(half_->id, code);
  return {};
}

Result<void, ClosedStream> QuicSendStream::set_priority(std::int32_t priority) {
  // Only reads the state, because a new priority does not end the stream.
  if (half_->state.load() != detail::SendHalf::Open) return Err(ClosedStream{});
  half_->conn->impl->set_priority(half_->id, priority);
  return {};
}

asio::awaitable<Result<std::optional<std::uint64_t>, StoppedError>> QuicSendStream::stopped() {
  // There is no check for Open here, unlike in write_all: waiting after finish() is the way to
  // learn that the peer has acknowledged everything.
  auto half = half_;
  auto& impl = half->conn->impl;
  // Built outside the co_await: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  auto op = detail::async_pending<detail::StoppedResult>(
      impl->strand(),
      [impl, id = half->id](std::shared_ptr<detail::Pending<detail::StoppedResult>> p) {
        impl->wait_stopped(id, std::move(p));
      },
      [] { return detail::StoppedResult(std::optional<std::uint64_t>()); }, asio::use_awaitable);
  co_return co_await std::move(op);
}

std::uint64_t QuicRecvStream::id() const { return static_cast<std::uint64_t>(half_->id); }

asio::any_io_executor QuicRecvStream::executor() const { return half_->conn->impl->strand(); }

asio::awaitable<Result<std::optional<Chunk>, ReadError>> QuicRecvStream::read_chunk(std::size_t max, bool ordered) {
  auto half = half_;
  auto& impl = half->conn->impl;
  // Built outside the co_await: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  auto op = detail::async_pending<detail::ChunkResult>(
      impl->strand(),
      [impl, id = half->id, max, ordered](std::shared_ptr<detail::Pending<detail::ChunkResult>> p) {
        impl->read_chunk(id, max, ordered, std::move(p));
      },
      [] { return detail::ChunkResult(Err(ReadError::of(ReadError::Kind::ClosedStream))); }, asio::use_awaitable);
  auto r = co_await std::move(op);
  // Success without a chunk is the clean end of the stream. Recording it makes a later stop() fail
  // and keeps the destructor from asking for a stop; a read error leaves it unset.
  if (r && !r->has_value()) half->ended = true;
  co_return r;
}

// Each round asks only for what is missing: for 10 bytes arriving as 4 and then 6, the requests
// are 10 and 6. That limit also keeps the copy inside `into`. An empty span succeeds without
// reading. Both the span and this stream object must live until completion, as every round uses
// them.
asio::awaitable<Result<void, ReadExactError>> QuicRecvStream::read_exact(std::span<std::uint8_t> into) {
  std::size_t filled = 0;
  while (filled < into.size()) {
    auto r = co_await read_chunk(into.size() - filled, true);
    if (!r) co_return Err(ReadExactError::failed(std::move(r.error())));
    // Reports how many bytes were stored; those, like the ones read before an error, are already
    // consumed from the stream.
    if (!r->has_value()) co_return Err(ReadExactError::finished_early(filled));
    const Bytes& b = (*r)->bytes;
    std::memcpy(into.data() + filled, b.data(), b.size());
    filled += b.size();
  }
  co_return Result<void, ReadExactError>{};
}

RecvStreamStats QuicRecvStream::stats() const { return half_->counters->recv_stats(); }

Result<void, ClosedStream> QuicRecvStream::stop(std::uint64_t code) {
  // The exchange comes first, so only one caller can get past it. On a stream read to its end the
  // call fails too, and nothing is sent to the connection.
  if (half_->stopped.exchange(true) || half_->ended.load()) return Err(ClosedStream{});
  half_->conn->impl->stop(half_->id, code);
  return {};
}

}  // namespace wt::quic
