#pragma once
// The base64 alphabet (RFC 4648, section 4). Decoders differ in how strict they are about padding
// and whitespace, so each layer keeps its own loop and shares only this table.

namespace wt {

// The 6-bit value of a base64 digit, or -1 for any other character ('=' included).
constexpr int base64_digit(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace wt
