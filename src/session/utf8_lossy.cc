#include "session/utf8_lossy.h"

namespace wt::session {

namespace {

constexpr const char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence at the front of `b`, or of the maximal
// ill-formed prefix as a negative number (at least 1 byte), per Table 3-7 of
// the Unicode standard.
long sequence_length(ByteView b) {
  const std::uint8_t c = b[0];
  if (c < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= b.size()) return -static_cast<long>(i);
    const std::uint8_t t = b[i];
    const std::uint8_t tlo = i == 1 ? lo : 0x80, thi = i == 1 ? hi : 0xBF;
    if (t < tlo || t > thi) return -static_cast<long>(i);
  }
  return static_cast<long>(need + 1);
}

}  // namespace

std::string utf8_lossy(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const long n = sequence_length(bytes);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    } else {
      out += kReplacement;
      bytes = bytes.subspan(static_cast<std::size_t>(-n));
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // Back off over continuation bytes (10xxxxxx) to the first byte of the sequence that would be cut.
  while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace wt::session
