/*
 * Converts application codes to HTTP/3 codes and back by integer arithmetic, within bounds checked
 * at compile time.
 */
#include "codec/error.h"

namespace wt::codec {

static_assert(kHttp3CodeFirst + kHttp3CodeSpan - 1 <= VarInt::MAX_VALUE);
static_assert(0xFFFFFFFFull + 0xFFFFFFFFull / 30 == kHttp3CodeSpan - 1);

VarInt to_http3_code(std::uint32_t code) noexcept {
  const std::uint64_t c = code;
  // In range by the static_asserts above.
  return VarInt::from_u64(kHttp3CodeFirst + c + c / 30).value();
}

std::optional<std::uint32_t> from_http3_code(std::uint64_t code) noexcept {
  if (code < kHttp3CodeFirst || code - kHttp3CodeFirst >= kHttp3CodeSpan) return std::nullopt;
  const std::uint64_t s = code - kHttp3CodeFirst;
  // Code 30 is sent at offset 31 and returns as 31 - 1 = 30.
  return static_cast<std::uint32_t>(s - s / 31);
}

}  // namespace wt::codec
