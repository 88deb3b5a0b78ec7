#pragma once
// Lossy UTF-8 decoding of reason bytes from the wire.
#include <string>

#include "base/bytes.h"

namespace wt::session {

// `bytes` as valid UTF-8: each maximal ill-formed subsequence (Unicode 15,
// section 3.9, "U+FFFD substitution of maximal subparts") becomes U+FFFD. Never fails.
std::string utf8_lossy(ByteView bytes);

}  // namespace wt::session
