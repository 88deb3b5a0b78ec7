#pragma once
// Lossy UTF-8 decoding of reason bytes from the wire.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace wt::session {

// `bytes` as valid UTF-8: each maximal ill-formed subsequence (Unicode 15,
// section 3.9, "U+FFFD substitution of maximal subparts") becomes U+FFFD. Never fails.
std::string utf8_lossy(ByteView bytes);

// The longest prefix of the valid UTF-8 `text` that is at most `max_bytes` long and ends on a
// character boundary (a cut never splits a sequence).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace wt::session
