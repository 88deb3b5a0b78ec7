#pragma once
// What the codec's asynchronous readers and writers need of a QUIC stream. The
// QUIC layer's QuicRecvStream / QuicSendStream model these concepts; tests use
// in-memory streams.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "quic/buffer.h"
#include "quic/error.h"

namespace wt::codec {

template <class S>
concept RecvStream = requires(S& s, std::span<std::uint8_t> into, std::size_t max, bool ordered) {
  // Fills `into` completely; the end of the stream first is FinishedEarly.
  { s.read_exact(into) } -> std::same_as<asio::awaitable<Result<void, quic::ReadExactError>>>;
  // At most `max` bytes; none at the clean end of the stream.
  { s.read_chunk(max, ordered) } -> std::same_as<asio::awaitable<Result<std::optional<quic::Chunk>, quic::ReadError>>>;
};

template <class S>
concept SendStream = requires(S& s, quic::SharedBytes bytes) {
  { s.write_all(bytes) } -> std::same_as<asio::awaitable<Result<void, quic::WriteError>>>;
};

// Size of the scratch buffer through which skipped payloads are discarded.
inline constexpr std::size_t kSkipScratchSize = 8192;

// Reads and discards exactly `length` bytes. The end of the stream first gives
// FinishedEarly; a stream failure gives the read error.
template <RecvStream S>
asio::awaitable<Result<void, quic::ReadExactError>> skip_exact(S& stream, std::uint64_t length) {
  std::uint8_t scratch[kSkipScratchSize];
  while (length > 0) {
    std::size_t n = length < sizeof scratch ? static_cast<std::size_t>(length) : sizeof scratch;
    auto r = co_await stream.read_exact(std::span<std::uint8_t>(scratch, n));
    if (!r) co_return Err(r.error());
    length -= n;
  }
  co_return Result<void, quic::ReadExactError>{};
}

}  // namespace wt::codec
