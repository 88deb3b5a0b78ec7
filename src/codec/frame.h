#pragma once
// HTTP/3 frame types (RFC 9114, section 7.2), and the WebTransport stream signal.
#include <compare>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "base/bytes.h"
#include "codec/grease.h"
#include "codec/varint.h"

namespace wt::codec {

// A frame type. Encoded exactly as its VarInt.
class Frame {
 public:
  static const Frame DATA;          // 0x00, RFC 9114 section 7.2.1; carries capsules
  static const Frame HEADERS;       // 0x01, RFC 9114 section 7.2.2
  static const Frame SETTINGS;      // 0x04, RFC 9114 section 7.2.4
  static const Frame GOAWAY;        // 0x07, RFC 9114 section 7.2.6
  static const Frame WEBTRANSPORT;  // 0x41, draft-ietf-webtrans-http3 section 4.2: bidirectional stream signal

  constexpr Frame() = default;
  constexpr explicit Frame(VarInt type) noexcept : type_(type) {}

  constexpr VarInt varint() const noexcept { return type_; }
  constexpr std::uint64_t value() const noexcept { return type_.value(); }
  constexpr bool is_grease() const noexcept { return codec::is_grease(type_); }

  void encode(Bytes& out) const { type_.encode(out); }

  // "Frame(1)".
  std::string debug() const { return "Frame(" + type_.text() + ")"; }

  friend constexpr auto operator<=>(const Frame&, const Frame&) = default;

 private:
  VarInt type_;
};

inline constexpr Frame Frame::DATA{VarInt::of(0x00)};
inline constexpr Frame Frame::HEADERS{VarInt::of(0x01)};
inline constexpr Frame Frame::SETTINGS{VarInt::of(0x04)};
inline constexpr Frame Frame::GOAWAY{VarInt::of(0x07)};
inline constexpr Frame Frame::WEBTRANSPORT{VarInt::of(0x41)};

inline std::ostream& operator<<(std::ostream& os, const Frame& f) { return os << f.debug(); }

}  // namespace wt::codec

template <>
struct std::hash<wt::codec::Frame> {
  std::size_t operator()(const wt::codec::Frame& f) const noexcept {
    return std::hash<wt::codec::VarInt>{}(f.varint());
  }
};
