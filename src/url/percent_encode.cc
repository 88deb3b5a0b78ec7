/*
 * Escapes and unescapes URL text one byte at a time. The encode sets are compile-time lookup
 * tables over the ASCII range, each grown from a smaller one, and the membership test and the
 * encoder both pick theirs through the same switch. Decoding consults no set.
 */
#include "url/percent_encode.h"

#include <array>
#include <string_view>

#include "url/ascii.h"

namespace wt::url {
namespace {

using Table = std::array<bool, 128>;

// Changes its own copy of `base`, so the smaller set stays intact. `extra` must be ASCII, as the
// table has 128 entries.
constexpr Table with(Table base, std::string_view extra) {
  for (char c : extra) base[static_cast<unsigned char>(c)] = true;
  return base;
}

constexpr Table c0_control() {
  Table t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t[0x7F] = true;
  return t;
}

constexpr Table kC0Control = c0_control();
constexpr Table kFragment = with(kC0Control, " \"<>`");
constexpr Table kQuery = with(kC0Control, " \"#<>");
constexpr Table kSpecialQuery = with(kQuery, "'");
constexpr Table kPath = with(kQuery, "?^`{}");
constexpr Table kUserinfo = with(kPath, "/:;=@[\\]^|");
// Of these sets only this one holds '%': it turns "%41" into "%2541", while the others leave
// existing escapes alone.
constexpr Table kComponent = with(kUserinfo, "$%&+,");

constexpr const Table& table(EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control: return kC0Control;
    case EncodeSet::Fragment: return kFragment;
    case EncodeSet::Query: return kQuery;
    case EncodeSet::SpecialQuery: return kSpecialQuery;
    case EncodeSet::Path: return kPath;
    case EncodeSet::Userinfo: return kUserinfo;
    case EncodeSet::Component: return kComponent;
  }
  return kComponent;
}

}  // namespace

bool in_encode_set(EncodeSet set, unsigned char byte) noexcept {
  // The range test comes first because the table has no entry from 0x80 up.
  return byte >= 0x80 || table(set)[byte];
}

// `bytes` must not view into `out`, whose storage may move as it grows.
void percent_encode(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const Table& t = table(set);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && !t[byte]) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      // Skipping both digits keeps decoding to a single pass: "%2541" gives "%41".
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}


}  // namespace wt::url
