#pragma once
// The two halves of a QUIC stream, as cheap copyable shared handles. Every
// operation may be called from any thread; asynchronous ones complete on the
// caller's executor. One task at a time should read a receive half (reads are
// served in the order they were started).
//
// Release rule: when the last copy of a send half goes, the stream is finished
// unless it was finished or reset; when the last copy of a receive half goes, the
// stream is stopped with code 0 unless it was stopped or read to its end.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/result.h"
#include "quic/buffer.h"
#include "quic/error.h"
#include "quic/stats.h"

namespace wt::quic {

namespace detail {
struct SendHalf;
struct RecvHalf;
}  // namespace detail

class QuicSendStream {
 public:
  explicit QuicSendStream(std::shared_ptr<detail::SendHalf> half) : half_(std::move(half)) {}

  // The 62-bit stream ID.
  std::uint64_t id() const;
  // The connection's strand (see QuicRecvStream::executor).
  asio::any_io_executor executor() const;
  // Queues `bytes` without copying them; completes once they lie inside the
  // connection's send window. `bytes.owner` is kept until the peer acknowledged them.
  asio::awaitable<Result<void, WriteError>> write_all(SharedBytes bytes);
  // Like write_all, but only if the peer's flow-control credit left now (the stream's and the
  // connection's, less the bytes queued before and not yet sent) covers all of `bytes`: false,
  // with nothing queued, otherwise. True completes as write_all does.
  asio::awaitable<Result<bool, WriteError>> write_within_credit(SharedBytes bytes);
  // Any thread: false when a write is known to fail now (this side finished or reset the
  // stream, the peer stopped it, or the connection is closing or closed). True promises nothing:
  // what is known elsewhere may not have reached this thread yet.
  bool write_may_succeed() const;
  // Any thread, without waiting: the stream's byte counts, header bytes included.
  SendStreamStats stats() const;
  // Ends the stream after the queued bytes.
  Result<void, ClosedStream> finish();
  // Abandons the stream with RESET_STREAM carrying `code`.
  Result<void, ClosedStream> reset(std::uint64_t code);
  // Higher is sent first; equal priorities share the link round-robin. Default 0.
  Result<void, ClosedStream> set_priority(std::int32_t priority);
  // The peer's STOP_SENDING code, or none once the stream is finished and acknowledged.
  asio::awaitable<Result<std::optional<std::uint64_t>, StoppedError>> stopped();

 private:
  std::shared_ptr<detail::SendHalf> half_;
};

class QuicRecvStream {
 public:
  explicit QuicRecvStream(std::shared_ptr<detail::RecvHalf> half) : half_(std::move(half)) {}

  std::uint64_t id() const;
  // The connection's strand. A task running on it starts this stream's reads
  // inline and gets their completions on the same thread (still never inside the
  // starting call), without a hand-off to another worker.
  asio::any_io_executor executor() const;
  // Fills `into` completely; the end of the stream first is FinishedEarly.
  asio::awaitable<Result<void, ReadExactError>> read_exact(std::span<std::uint8_t> into);
  // At most `max` bytes at the next offset; none at the clean end of the stream.
  // Data is always delivered in order; an ordered read after an unordered one is
  // IllegalOrderedRead.
  asio::awaitable<Result<std::optional<Chunk>, ReadError>> read_chunk(std::size_t max, bool ordered = true);
  // Asks the peer to stop sending (STOP_SENDING with `code`); buffered data is discarded.
  Result<void, ClosedStream> stop(std::uint64_t code);
  // Any thread, without waiting: the stream's byte counts, header bytes included.
  RecvStreamStats stats() const;

 private:
  std::shared_ptr<detail::RecvHalf> half_;
};

}  // namespace wt::quic
