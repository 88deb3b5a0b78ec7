#pragma once
// Fuzz input cut into records: a kind byte, a two-byte big-endian length (its
// low 11 bits count, so a record holds at most 2047 bytes), then that many bytes
// (fewer when the input ends first).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"

namespace wt::fuzz {

struct Record {
  std::uint8_t kind = 0;
  ByteView bytes;
};

inline std::vector<Record> records(ByteView input) {
  std::vector<Record> out;
  std::size_t pos = 0;
  while (pos + 3 <= input.size()) {
    const std::size_t length = ((std::size_t{input[pos + 1]} << 8) | input[pos + 2]) & 0x7ff;
    const std::size_t start = pos + 3;
    const std::size_t n = std::min(length, input.size() - start);
    out.push_back(Record{input[pos], input.subspan(start, n)});
    pos = start + n;
  }
  return out;
}

// The bytes of a record, for the fuzzer's seeds.
inline void append_record(Bytes& out, std::uint8_t kind, ByteView bytes) {
  out.push_back(kind);
  out.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace wt::fuzz
