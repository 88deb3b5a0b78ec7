#pragma once
// A receive stream for the fuzz targets that models codec::RecvStream the way a
// QUIC stream behaves: its bytes arrive in pieces, each a turn of the executor
// after the reader found nothing buffered, so readers suspend and resume at
// every piece boundary; after the last piece the stream finishes cleanly or
// fails with the given error. A read_exact that spans pieces waits for each.
// (test/support's MemoryRecvStream serves every read at once, which never
// suspends a reader mid-integer or mid-frame.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "quic/buffer.h"
#include "quic/error.h"

namespace wt::fuzz {

class ChunkedRecvStream {
 public:
  // `pieces`: the sizes in which the bytes arrive, used in turn; none means all at once.
  ChunkedRecvStream(ByteView data, std::vector<std::size_t> pieces, std::optional<quic::ReadError> failure)
      : data_(data), pieces_(std::move(pieces)), failure_(std::move(failure)) {}

  asio::awaitable<Result<void, quic::ReadExactError>> read_exact(std::span<std::uint8_t> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
      auto wait = wait_for_bytes();
      if (!co_await std::move(wait)) {
        if (failure_) co_return Err(quic::ReadExactError::failed(*failure_));
        co_return Err(quic::ReadExactError::finished_early(filled));
      }
      std::size_t n = std::min(into.size() - filled, arrived_ - pos_);
      std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, into.begin() + static_cast<std::ptrdiff_t>(filled));
      pos_ += n;
      filled += n;
    }
    co_return Result<void, quic::ReadExactError>{};
  }

  asio::awaitable<Result<std::optional<quic::Chunk>, quic::ReadError>> read_chunk(std::size_t max, bool ordered) {
    auto wait = wait_for_bytes();
    if (!co_await std::move(wait)) {
      if (failure_) co_return Err(*failure_);
      co_return std::optional<quic::Chunk>{};
    }
    std::size_t n = std::min(max, arrived_ - pos_);
    auto from = data_.begin() + static_cast<std::ptrdiff_t>(pos_);
    quic::Chunk chunk{pos_, Bytes(from, from + static_cast<std::ptrdiff_t>(n))};
    pos_ += n;
    co_return std::optional<quic::Chunk>{std::move(chunk)};
  }

  std::size_t position() const noexcept { return pos_; }

 private:
  // True once unread bytes are buffered; false at the end of the data. When
  // nothing is buffered, the next piece arrives a turn of the executor later.
  asio::awaitable<bool> wait_for_bytes() {
    if (pos_ < arrived_) co_return true;
    if (arrived_ == data_.size()) co_return false;
    auto executor = co_await asio::this_coro::executor;
    auto turn = asio::post(executor, asio::use_awaitable);
    co_await std::move(turn);
    std::size_t piece = pieces_.empty() ? data_.size() : pieces_[next_piece_++ % pieces_.size()];
    arrived_ += std::min(std::max<std::size_t>(piece, 1), data_.size() - arrived_);
    co_return true;
  }

  ByteView data_;
  std::vector<std::size_t> pieces_;
  std::optional<quic::ReadError> failure_;
  std::size_t next_piece_ = 0;
  std::size_t arrived_ = 0;  // bytes delivered by the "network" so far
  std::size_t pos_ = 0;      // bytes handed to the reader
};

}  // namespace wt::fuzz
