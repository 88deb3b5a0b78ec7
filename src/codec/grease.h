#pragma once
// HTTP/3 reserved ("grease") values of frame types and setting identifiers:
// 0x1F * N + 0x21 (RFC 9114, sections 7.2.8 and 11.2.1). Capsule types follow a
// different rule (see codec/capsule.h).
#include <cstdint>

#include "codec/varint.h"

namespace wt::codec {

constexpr bool is_grease(std::uint64_t n) noexcept { return n >= 0x21 && (n - 0x21) % 0x1F == 0; }
constexpr bool is_grease(VarInt n) noexcept { return is_grease(n.value()); }

}  // namespace wt::codec
