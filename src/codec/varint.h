#pragma once
// QUIC variable-length integers (RFC 9000, section 16): every type, length,
// identifier and session ID the codec puts on the wire is one.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "codec/stream_io.h"

namespace wt::codec {

// A value above 2^62 - 1 was given where a VarInt is needed.
struct VarIntBoundsExceeded {
  friend bool operator==(const VarIntBoundsExceeded&, const VarIntBoundsExceeded&) = default;
  std::string debug() const { return "VarIntBoundsExceeded"; }
};

// The input ended before or inside an integer.
struct VarIntUnexpectedEnd {
  friend bool operator==(const VarIntUnexpectedEnd&, const VarIntUnexpectedEnd&) = default;
  std::string debug() const { return "VarIntUnexpectedEnd"; }
};

// An unsigned integer from 0 to 2^62 - 1. The bound holds for every instance.
class VarInt {
 public:
  static constexpr std::uint64_t MAX_VALUE = (std::uint64_t{1} << 62) - 1;
  // The largest value, 2^62 - 1.
  static const VarInt MAX;

  // Zero.
  constexpr VarInt() = default;

  static constexpr VarInt from_u32(std::uint32_t value) noexcept { return VarInt(value); }
  // Fails when `value` exceeds MAX_VALUE. `try_from` is the same operation.
  static Result<VarInt, VarIntBoundsExceeded> from_u64(std::uint64_t value) noexcept {
    if (value > MAX_VALUE) return Err(VarIntBoundsExceeded{});
    return VarInt(value);
  }
  static Result<VarInt, VarIntBoundsExceeded> try_from(std::uint64_t value) noexcept {
    return from_u64(value);
  }
  // For constants known to be in range; not usable with a value out of range in
  // a constant expression (it does not compile).
  static consteval VarInt of(std::uint64_t value) {
    if (value > MAX_VALUE) throw "VarInt constant out of range";
    return VarInt(value);
  }

  constexpr std::uint64_t value() const noexcept { return value_; }

  // Length of the shortest encoding: 1, 2, 4 or 8 bytes.
  constexpr std::size_t size() const noexcept {
    if (value_ <= 0x3F) return 1;
    if (value_ <= 0x3FFF) return 2;
    if (value_ <= 0x3FFFFFFF) return 4;
    return 8;
  }

  // Appends the shortest encoding.
  void encode(Bytes& out) const;
  // Reads one integer from the front of `in`, advancing it. Longer forms than
  // necessary are accepted. After a failure the cursor's position is unspecified.
  static Result<VarInt, VarIntUnexpectedEnd> decode(Cursor& in) noexcept;

  // Reads one integer from a stream. The end of the stream or any stream failure
  // before the integer is complete gives VarIntUnexpectedEnd.
  template <RecvStream S>
  static asio::awaitable<Result<VarInt, VarIntUnexpectedEnd>> read(S& stream);
  // As read, but none when the stream ends cleanly before the first byte.
  template <RecvStream S>
  static asio::awaitable<Result<std::optional<VarInt>, VarIntUnexpectedEnd>> read_optional(S& stream);

  // Display form: the decimal value.
  std::string text() const { return std::to_string(value_); }
  // Debug form: the decimal value.
  std::string debug() const { return text(); }
  // Lowercase hexadecimal, no prefix.
  std::string hex() const;

  friend constexpr auto operator<=>(const VarInt&, const VarInt&) = default;

 private:
  constexpr explicit VarInt(std::uint64_t value) noexcept : value_(value) {}

  // Reads the bytes after a first byte `first` and decodes the whole integer.
  template <RecvStream S>
  static asio::awaitable<Result<VarInt, VarIntUnexpectedEnd>> read_rest(S& stream, std::uint8_t first);

  std::uint64_t value_ = 0;
};

inline constexpr VarInt VarInt::MAX = VarInt::of(VarInt::MAX_VALUE);

// Debug form, for test output.
std::ostream& operator<<(std::ostream& os, const VarInt& v);

template <RecvStream S>
asio::awaitable<Result<VarInt, VarIntUnexpectedEnd>> VarInt::read_rest(S& stream, std::uint8_t first) {
  std::uint8_t bytes[8] = {first};
  const std::size_t length = std::size_t{1} << (first >> 6);
  if (length > 1) {
    auto r = co_await stream.read_exact(std::span<std::uint8_t>(bytes + 1, length - 1));
    if (!r) co_return Err(VarIntUnexpectedEnd{});
  }
  Cursor cursor(ByteView(bytes, length));
  co_return decode(cursor);
}

template <RecvStream S>
asio::awaitable<Result<VarInt, VarIntUnexpectedEnd>> VarInt::read(S& stream) {
  std::uint8_t first = 0;
  auto r = co_await stream.read_exact(std::span<std::uint8_t>(&first, 1));
  if (!r) co_return Err(VarIntUnexpectedEnd{});
  co_return co_await read_rest(stream, first);
}

template <RecvStream S>
asio::awaitable<Result<std::optional<VarInt>, VarIntUnexpectedEnd>> VarInt::read_optional(S& stream) {
  using Out = Result<std::optional<VarInt>, VarIntUnexpectedEnd>;
  std::uint8_t first = 0;
  auto r = co_await stream.read_exact(std::span<std::uint8_t>(&first, 1));
  if (!r) {
    // A clean end before the first byte: nothing was read, so no integer.
    if (r.error().finished_early()) co_return Out(std::optional<VarInt>{});
    co_return Err(VarIntUnexpectedEnd{});
  }
  auto v = co_await read_rest(stream, first);
  if (!v) co_return Err(v.error());
  co_return Out(std::optional<VarInt>{*v});
}

}  // namespace wt::codec

template <>
struct std::hash<wt::codec::VarInt> {
  std::size_t operator()(const wt::codec::VarInt& v) const noexcept {
    return std::hash<std::uint64_t>{}(v.value());
  }
};
