/*
 * Converts capsules to and from their wire form: a type VarInt, a length VarInt, then the payload.
 * decode settles the size limit and the presence of the whole payload before it looks at the type,
 * so its branches can consume the payload without further bounds checks. It reports UnexpectedEnd
 * both for missing bytes and for a close capsule too short for its code; capsule_complete parses
 * the same header to tell the two apart.
 */
#include "codec/capsule.h"

#include <cassert>

#include "base/kind_table.h"

namespace wt::codec {
namespace {

// Reserved capsule types are 0x29 * N + 0x17 (RFC 9297, section 5.4).
constexpr std::uint64_t kGreaseBase = 0x17;
constexpr std::uint64_t kGreaseStep = 0x29;
// decode tests the reserved pattern before the known types, so a known type that matched it would
// be read as Grease. For 0x2843, 10307 - 23 = 10284 leaves 34 when divided by 41.
static_assert((Capsule::CloseWebTransportSession::TYPE - kGreaseBase) % kGreaseStep != 0);
static_assert((Capsule::DrainWebTransportSession::TYPE - kGreaseBase) % kGreaseStep != 0);

// Well-formed UTF-8 (RFC 3629): shortest forms only, no surrogates, nothing
// above U+10FFFF.
bool valid_utf8(ByteView s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; they end
    // in the final else, as a stray continuation byte does.
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      if (b == 0xE0) lo = 0xA0;        // no overlong forms
      else if (b == 0xED) hi = 0x9F;   // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      if (b == 0xF0) lo = 0x90;        // no overlong forms
      else if (b == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
    } else {
      return false;
    }
    // Must come before the reads of s[i + 1] and beyond; i < s.size() keeps the subtraction from
    // wrapping.
    if (s.size() - i < n) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < n; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    i += n;
  }
  return true;
}

void put_u32(Bytes& out, std::uint32_t v) {
  // Most significant byte first, the order decode reassembles: 0x01020304 becomes 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A length that fits in memory always fits a VarInt.
void put_length(Bytes& out, std::uint64_t n) { VarInt::from_u64(n).value().encode(out); }

}  // namespace

namespace {

// Capsule errors have a debug form only: the kind's name, with its payload in parentheses.
struct CapsuleErrorRow {
  CapsuleError::Kind kind;
  std::string_view name;
};
constexpr CapsuleErrorRow kCapsuleErrorRows[] = {
    {CapsuleError::Kind::UnexpectedEnd, "UnexpectedEnd"},
    {CapsuleError::Kind::InvalidUtf8, "InvalidUtf8"},
    {CapsuleError::Kind::MessageTooLong, "MessageTooLong"},
    {CapsuleError::Kind::VarInt, "VarInt"},
    {CapsuleError::Kind::Io, "Io"},
};
static_assert(kinds_in_order(kCapsuleErrorRows, CapsuleError::Kind::Io));

}  // namespace

std::string CapsuleError::debug() const {
  std::string out(row_of(kCapsuleErrorRows, kind_).name);
  // The payload is a single variant, so at most one of these two appends; kinds without a payload
  // print the bare name.
  if (const auto* varint = std::get_if<VarIntUnexpectedEnd>(&payload_)) out += "(" + varint->debug() + ")";
  if (const auto* e = io()) out += "(" + e->debug() + ")";
  return out;
}

void Capsule::encode(Bytes& out) const {
  if (const auto* close = get_if<CloseWebTransportSession>()) {
    VarInt::of(CloseWebTransportSession::TYPE).encode(out);
    // The caller keeps the reason below 2^32 - 4 bytes.
    put_length(out, static_cast<std::uint32_t>(4 + close->reason.size()));
    // The code counts towards the length: the reason "bye" gives 4 + 3 = 7.
    put_u32(out, close->code);
    out.insert(out.end(), close->reason.begin(), close->reason.end());
  } else if (get_if<DrainWebTransportSession>()) {
    VarInt::of(DrainWebTransportSession::TYPE).encode(out);
    put_length(out, 0);
  } else if (const auto* grease = get_if<Grease>()) {
    assert(grease->num <= Grease::MAX_NUM && "grease capsule type beyond VarInt::MAX");
    // With asserts compiled out, this returns before anything is appended and before value() is
    // called on a type that does not fit a VarInt.
    if (grease->num > Grease::MAX_NUM) return;
    VarInt::from_u64(grease->type()).value().encode(out);
    put_length(out, 0);
  } else if (const auto* unknown = get_if<Unknown>()) {
    unknown->typ.encode(out);
    put_length(out, unknown->payload.size());
    out.insert(out.end(), unknown->payload.begin(), unknown->payload.end());
  }
}

Result<Capsule, CapsuleError> Capsule::decode(Cursor& in) {
  auto type = VarInt::decode(in);
  if (!type) return Err(CapsuleError(type.error()));
  auto length = VarInt::decode(in);
  if (!length) return Err(CapsuleError(length.error()));
  // Checked ahead of the payload's presence, so an oversized capsule fails on its header alone
  // instead of being buffered first. Exactly 65536 passes, which leaves a close reason up to 65532
  // bytes.
  if (length->value() > kMaxPayload) return Err(CapsuleError::message_too_long());
  const auto n = static_cast<std::size_t>(length->value());
  if (in.remaining() < n) return Err(CapsuleError::unexpected_end());

  const std::uint64_t t = type->value();
  // The first comparison keeps the unsigned subtraction from wrapping for types below 0x17. Type
  // 0x40 gives 0x29 / 0x29, so num is 1; the payload is not kept.
  if (t >= kGreaseBase && (t - kGreaseBase) % kGreaseStep == 0) {
    in.skip(n);
    return Capsule(Grease{(t - kGreaseBase) / kGreaseStep});
  }
  if (t == CloseWebTransportSession::TYPE) {
    // The payload is all there at this point, so more input cannot cure this. A length of exactly
    // 4 is valid and means an empty reason.
    if (n < 4) return Err(CapsuleError::unexpected_end());
    ByteView code = in.take(4);
    ByteView reason = in.take(n - 4);
    if (!valid_utf8(reason)) return Err(CapsuleError::invalid_utf8());
    // Each byte is widened to unsigned 32 bits first, as shifting a promoted int by 24 could run
    // into its sign bit.
    const std::uint32_t c = (std::uint32_t{code[0]} << 24) | (std::uint32_t{code[1]} << 16) |
                            (std::uint32_t{code[2]} << 8) | std::uint32_t{code[3]};
    return Capsule(CloseWebTransportSession{c, std::string(as_text(reason))});
  }
  if (t == DrainWebTransportSession::TYPE) {
    // Its length is 0; a payload carries nothing we know of and is skipped.
    in.skip(n);
    return Capsule(DrainWebTransportSession{});
  }
  ByteView payload = in.take(n);
  // Copies the payload, so the capsule does not depend on the buffer behind the cursor.
  return Capsule(Unknown{*type, Bytes(payload.begin(), payload.end())});
}

std::string Capsule::debug() const {
  if (const auto* close = get_if<CloseWebTransportSession>())
    return "CloseWebTransportSession { code: " + std::to_string(close->code) + ", reason: \"" + close->reason +
           "\" }";
  if (get_if<DrainWebTransportSession>()) return "DrainWebTransportSession";
  if (const auto* grease = get_if<Grease>()) return "Grease { num: " + std::to_string(grease->num) + " }";
  const auto& unknown = std::get<Unknown>(value_);
  return "Unknown { typ: " + unknown.typ.debug() + ", payload: " + std::to_string(unknown.payload.size()) +
         " bytes }";
}

std::optional<Bytes> data_frame(const Capsule& capsule) {
  // Encoded into its own buffer first, because the frame's length goes ahead of the capsule.
  Bytes encoded;
  capsule.encode(encoded);
  auto length = VarInt::from_u64(encoded.size());
  if (!length) return std::nullopt;
  Bytes frame;
  Frame::DATA.encode(frame);
  length->encode(frame);
  frame.insert(frame.end(), encoded.begin(), encoded.end());
  return frame;
}

namespace detail {

bool capsule_complete(ByteView bytes) noexcept {
  Cursor cursor(bytes);
  auto type = VarInt::decode(cursor);
  if (!type) return false;
  auto length = VarInt::decode(cursor);
  if (!length) return false;
  // Looks at the header only: a close capsule of length 3 with its 3 bytes present counts as
  // complete, which makes the reader return decode's error instead of waiting for another frame.
  return length->value() <= cursor.remaining();
}

}  // namespace detail
}  // namespace wt::codec
