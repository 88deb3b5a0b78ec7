/*
 * Converts between UTF-8 bytes and code points, and no input makes it fail. Both decoding
 * functions run the same state machine, decode, and differ in what their callback does with a code
 * point: decode_utf8 collects it, to_valid_utf8 encodes it again through append_utf8. No state
 * outlives a call.
 */
#include "url/utf8.h"

#include <cstdint>

namespace wt::url {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The Encoding Standard's UTF-8 decoder, fed one byte at a time. `emit` gets
// every decoded code point.
template <class Emit>
void decode(std::string_view bytes, Emit&& emit) {
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  // Bounds for the next continuation byte. Some lead bytes narrow them for the one byte that
  // follows; they return to 80..BF once that byte is accepted or refused.
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (needed == 0) {
      if (byte <= 0x7F) {
        emit(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
        // give a surrogate, as ED A0 80 would be U+D800.
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        // F0 needs at least 90 next to reach U+10000, F4 at most 8F to stay within U+10FFFF.
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x07;
      } else {
        emit(kReplacement);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The sequence ends before this byte, which starts afresh.
      code_point = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      emit(kReplacement);
      // Makes the loop read this byte again, now as a possible lead: E2 82 41 gives U+FFFD, then
      // 'A'. A lead byte came before it, so i is at least 1 here.
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      emit(code_point);
      code_point = 0;
      needed = seen = 0;
    }
  }
  // Input that ends inside a sequence yields one U+FFFD, however many of its bytes had arrived.
  if (needed != 0) emit(kReplacement);
}

}  // namespace

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  decode(bytes, [&](char32_t c) { out.push_back(c); });
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_ascii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  decode(bytes, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC takes this branch: E0 | 2, 80 | 02 and 80 | 2C give E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

bool is_ascii(std::string_view bytes) noexcept {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace wt::url
