/*
 * Wraps a VarInt as a distinct type, so that a stream type cannot be mixed up with other wire
 * integers. Encoding, comparison and hashing all go straight to the wrapped integer, and unknown
 * values are kept as they are, which lets an error report the type that was actually read.
 */
#pragma once
// HTTP/3 unidirectional stream types (RFC 9114, section 6.2).
#include <compare>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "base/bytes.h"
#include "codec/varint.h"

namespace wt::codec {

// A unidirectional stream type. Encoded exactly as its VarInt.
class StreamUni {
 public:
  static const StreamUni CONTROL;        // 0x00, RFC 9114 section 6.2.1
  static const StreamUni QPACK_ENCODER;  // 0x02, RFC 9204 section 4.2
  static const StreamUni QPACK_DECODER;  // 0x03, RFC 9204 section 4.2
  static const StreamUni WEBTRANSPORT;   // 0x54, draft-ietf-webtrans-http3 section 4.1

  // The wrapped integer starts at 0, so a default-constructed object equals CONTROL and cannot
  // serve as an "unset" marker.
  constexpr StreamUni() = default;
  constexpr explicit StreamUni(VarInt type) noexcept : type_(type) {}

  constexpr VarInt varint() const noexcept { return type_; }
  constexpr std::uint64_t value() const noexcept { return type_.value(); }

  // CONTROL takes one byte, while WEBTRANSPORT (84) is above 63 and takes two: 40 54.
  void encode(Bytes& out) const { type_.encode(out); }

  // "StreamUni(84)".
  std::string debug() const { return "StreamUni(" + type_.text() + ")"; }

  friend constexpr auto operator<=>(const StreamUni&, const StreamUni&) = default;

 private:
  VarInt type_;
};

// Defined outside the class because StreamUni is still incomplete within its own body.
inline constexpr StreamUni StreamUni::CONTROL{VarInt::of(0x00)};
inline constexpr StreamUni StreamUni::QPACK_ENCODER{VarInt::of(0x02)};
inline constexpr StreamUni StreamUni::QPACK_DECODER{VarInt::of(0x03)};
inline constexpr StreamUni StreamUni::WEBTRANSPORT{VarInt::of(0x54)};

inline std::ostream& operator<<(std::ostream& os, const StreamUni& s) { return os << s.debug(); }

}  // namespace wt::codec

template <>
struct std::hash<wt::codec::StreamUni> {
  std::size_t operator()(const wt::codec::StreamUni& s) const noexcept {
    return std::hash<wt::codec::VarInt>{}(s.varint());
  }
};
