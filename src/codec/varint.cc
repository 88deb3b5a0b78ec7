/*
 * Converts integers to and from the QUIC variable-length form, in big-endian order, with the
 * length held in the first byte. The encoder picks the shortest length through size(), while the
 * decoder follows whatever length the prefix announces.
 */
#include "codec/varint.h"

#include <cstdio>
#include <ostream>

namespace wt::codec {

void VarInt::encode(Bytes& out) const {
  const std::size_t length = size();
  // The two high bits of the first byte give the length: 00, 01, 10, 11 for
  // 1, 2, 4, 8 bytes (RFC 9000, section 16).
  const std::uint8_t prefix = static_cast<std::uint8_t>((length == 1 ? 0 : length == 2 ? 1 : length == 4 ? 2 : 3) << 6);
  for (std::size_t i = 0; i < length; ++i) {
    auto byte = static_cast<std::uint8_t>(value_ >> (8 * (length - 1 - i)));
    // The value leaves the top two bits of its first byte clear, so the prefix overwrites nothing:
    // 16384 becomes 80 00 40 00.
    out.push_back(i == 0 ? static_cast<std::uint8_t>(byte | prefix) : byte);
  }
}

Result<VarInt, VarIntUnexpectedEnd> VarInt::decode(Cursor& in) noexcept {
  if (in.empty()) return Err(VarIntUnexpectedEnd{});
  const std::uint8_t first = in.peek();
  const std::size_t length = std::size_t{1} << (first >> 6);
  // Checked before any byte is consumed, so the take() calls below cannot run past the end.
  if (in.remaining() < length) return Err(VarIntUnexpectedEnd{});
  in.skip(1);
  std::uint64_t value = first & 0x3F;
  for (std::size_t i = 1; i < length; ++i) value = (value << 8) | in.take();
  return VarInt(value);
}

std::string VarInt::hex() const {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value_));
  return buf;
}

std::ostream& operator<<(std::ostream& os, const VarInt& v) { return os << v.debug(); }

}  // namespace wt::codec
