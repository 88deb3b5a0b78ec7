#pragma once
// Decoder of the canonical Huffman code of HPACK (RFC 7541, Appendix B), which
// QPACK string literals use (RFC 9204, section 4.1.2). The system decodes
// Huffman-coded strings but never produces them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace wt::codec {

// A Huffman-coded sequence holds an invalid code, the EOS code, or padding that
// is longer than 7 bits or not all ones (RFC 7541, section 5.2).
struct InvalidHuffman {
  friend bool operator==(const InvalidHuffman&, const InvalidHuffman&) = default;
  std::string debug() const { return "InvalidHuffman"; }
};
inline std::ostream& operator<<(std::ostream& os, const InvalidHuffman& e) { return os << e.debug(); }

// One code of RFC 7541, Appendix B: `length` bits, right-aligned in `bits`.
struct HuffmanCode {
  std::uint32_t bits;
  std::uint8_t length;
};

// The EOS symbol; never a decoded byte.
inline constexpr unsigned kHuffmanEos = 256;

// The code of `symbol` (0 to 256, 256 being EOS). Precondition: symbol <= 256.
HuffmanCode huffman_code(unsigned symbol) noexcept;

// Iterates over the bytes decoded from a Huffman-coded sequence. Each call to
// next() yields a byte, none at the end, or InvalidHuffman; after the end or a
// failure every further call returns the same. The input must outlive the
// iterator.
class DecodeIter {
 public:
  explicit DecodeIter(ByteView input) noexcept : input_(input) {}

  Result<std::optional<std::uint8_t>, InvalidHuffman> next() noexcept;

 private:
  enum class State { Decoding, Ended, Failed };

  // Appends input bytes to the bit buffer while there is room.
  void refill() noexcept;
  Result<std::optional<std::uint8_t>, InvalidHuffman> fail() noexcept;

  ByteView input_;
  std::size_t pos_ = 0;      // next input byte to load
  std::uint64_t bits_ = 0;   // loaded bits not yet consumed, in the low `count_` bits
  unsigned count_ = 0;       // number of such bits
  State state_ = State::Decoding;
};

// Decodes a whole Huffman-coded sequence.
Result<std::string, InvalidHuffman> huffman_decode(ByteView input);

}  // namespace wt::codec
