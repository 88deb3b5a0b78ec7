#pragma once
// Mapping between 32-bit WebTransport application error codes and the HTTP/3
// error codes that carry them in RESET_STREAM, STOP_SENDING and CONNECTION_CLOSE
// (draft-ietf-webtrans-http3, section 4.4). The block starts at
// 0x52E4A40FA8DB and skips every 31st codepoint, the HTTP/3 reserved values of
// RFC 9114, section 8.1.
#include <cstdint>
#include <optional>

#include "codec/varint.h"

namespace wt::codec {

// First HTTP/3 code of the WebTransport block (application code 0).
inline constexpr std::uint64_t kHttp3CodeFirst = 0x52E4A40FA8DB;
// Codepoints in the block, reserved ones included: 2^32 codes plus one
// reserved codepoint after every 30.
inline constexpr std::uint64_t kHttp3CodeSpan = 0x108888888;

// 0x52E4A40FA8DB + code + floor(code / 30). Always within VarInt bounds.
VarInt to_http3_code(std::uint32_t code) noexcept;

// The application code for an HTTP/3 code of the block, or none outside it. A
// reserved codepoint inside the block maps to the code of the codepoint after it.
std::optional<std::uint32_t> from_http3_code(std::uint64_t code) noexcept;

}  // namespace wt::codec
