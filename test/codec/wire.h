#pragma once
// Small builders of wire bytes for the codec's tests.
#include <cstdint>
#include <initializer_list>

#include "base/bytes.h"
#include "codec/varint.h"

namespace wt::codec::testing {

// The shortest encoding of `value`.
inline Bytes vi(std::uint64_t value) {
  Bytes out;
  VarInt::from_u64(value).value().encode(out);
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes repeat(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }

}  // namespace wt::codec::testing
