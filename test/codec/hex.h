#pragma once
// Hex text to bytes, for the wire vectors of the QPACK, Huffman and CONNECT tests.
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "base/bytes.h"

namespace wt::codec::testing {

// "a8eb 1064" -> {0xa8, 0xeb, 0x10, 0x64}; spaces are ignored.
inline Bytes from_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  Bytes out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    if (high < 0) {
      high = nibble(c);
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | nibble(c)));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace wt::codec::testing
