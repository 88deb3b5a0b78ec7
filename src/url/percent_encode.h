#pragma once
// Percent-encoding and -decoding with the URL Standard's percent-encode sets.
// Input is UTF-8: every byte of a multi-byte sequence is above U+007E and so is
// encoded by every set, which makes byte-wise encoding equal to the Standard's
// "UTF-8 percent-encode" of each code point.
#include <string>
#include <string_view>

namespace wt::url {

// Each set contains the one before it in this list (Query and SpecialQuery
// aside: Path builds on Query).
enum class EncodeSet {
  C0Control,     // C0 controls and everything above U+007E
  Fragment,      // C0Control + space " < > `
  Query,         // C0Control + space " # < >
  SpecialQuery,  // Query + '
  Path,          // Query + ? ^ ` { }
  Userinfo,      // Path + / : ; = @ [ \ ] ^ |
  Component,     // Userinfo + $ % & + ,
};

bool in_encode_set(EncodeSet set, unsigned char byte) noexcept;

// Appends `bytes` to `out`, each byte of `set` as "%XX" (upper-case hex).
void percent_encode(std::string& out, std::string_view bytes, EncodeSet set);

// "%XX" with two hex digits becomes that byte; any other '%' stays as it is.
std::string percent_decode(std::string_view input);

}  // namespace wt::url
