#pragma once
// In-memory streams that model the codec's RecvStream and SendStream concepts.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "quic/buffer.h"
#include "quic/error.h"

namespace wt::test {

// Serves fixed bytes, then ends as configured: a clean finish, or a failure
// (a reset by the peer, by default). `chunk_limit` caps every read_chunk, so a
// limit of 1 delivers the bytes one at a time.
class MemoryRecvStream {
 public:
  explicit MemoryRecvStream(Bytes data, std::size_t chunk_limit = SIZE_MAX)
      : data_(std::move(data)), chunk_limit_(chunk_limit) {}
  explicit MemoryRecvStream(std::string_view data, std::size_t chunk_limit = SIZE_MAX)
      : MemoryRecvStream(Bytes(data.begin(), data.end()), chunk_limit) {}

  // After the data, fail every read with `error` instead of finishing.
  MemoryRecvStream& then_fail(quic::ReadError error = quic::ReadError::reset(0)) {
    failure_ = std::move(error);
    return *this;
  }

  asio::awaitable<Result<void, quic::ReadExactError>> read_exact(std::span<std::uint8_t> into) {
    ++reads_;
    std::size_t n = std::min(into.size(), remaining());
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, into.begin());
    pos_ += n;
    if (n == into.size()) co_return Result<void, quic::ReadExactError>{};
    if (failure_) co_return Err(quic::ReadExactError::failed(*failure_));
    co_return Err(quic::ReadExactError::finished_early(n));
  }

  asio::awaitable<Result<std::optional<quic::Chunk>, quic::ReadError>> read_chunk(std::size_t max,
                                                                                   bool ordered) {
    ++reads_;
    if (remaining() == 0) {
      if (failure_) co_return Err(*failure_);
      co_return std::optional<quic::Chunk>{};
    }
    std::size_t n = std::min({max, chunk_limit_, remaining()});
    quic::Chunk chunk{pos_, Bytes(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                  data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n))};
    pos_ += n;
    co_return std::optional<quic::Chunk>{std::move(chunk)};
  }

  std::size_t remaining() const noexcept { return data_.size() - pos_; }
  std::size_t position() const noexcept { return pos_; }
  // How many read calls the stream has served.
  int reads() const noexcept { return reads_; }

 private:
  Bytes data_;
  std::size_t chunk_limit_;
  std::size_t pos_ = 0;
  std::optional<quic::ReadError> failure_;
  int reads_ = 0;
};

// Collects written bytes; fails every write once told to.
class MemorySendStream {
 public:
  asio::awaitable<Result<void, quic::WriteError>> write_all(quic::SharedBytes bytes) {
    if (failure_) co_return Err(*failure_);
    written_.insert(written_.end(), bytes.view.begin(), bytes.view.end());
    co_return Result<void, quic::WriteError>{};
  }
  void fail_with(quic::WriteError error) { failure_ = std::move(error); }
  const Bytes& written() const noexcept { return written_; }

 private:
  Bytes written_;
  std::optional<quic::WriteError> failure_;
};

}  // namespace wt::test
