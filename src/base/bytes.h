#pragma once
// Byte vocabulary shared by every layer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace wt {

// An owned, growable byte buffer ("a growable byte buffer" of the wire formats).
using Bytes = std::vector<std::uint8_t>;
// A borrowed view of bytes.
using ByteView = std::span<const std::uint8_t>;

// A read position over an in-memory byte sequence; decoders advance it.
class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(ByteView bytes) : bytes_(bytes) {}

  std::size_t remaining() const noexcept { return bytes_.size() - pos_; }
  bool empty() const noexcept { return remaining() == 0; }
  std::size_t position() const noexcept { return pos_; }
  // The bytes not yet consumed.
  ByteView rest() const noexcept { return bytes_.subspan(pos_); }
  // Precondition: !empty().
  std::uint8_t peek() const noexcept { return bytes_[pos_]; }
  // Precondition: !empty().
  std::uint8_t take() noexcept { return bytes_[pos_++]; }
  // Precondition: n <= remaining().
  ByteView take(std::size_t n) noexcept {
    ByteView out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  // Precondition: n <= remaining().
  void skip(std::size_t n) noexcept { pos_ += n; }

 private:
  ByteView bytes_;
  std::size_t pos_ = 0;
};

inline ByteView as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_text(ByteView bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace wt
