#pragma once
// HTTP/3 settings (RFC 9114, sections 6.2.1 and 7.2.4): the SETTINGS frame that
// opens a control stream, with the identifiers that enable WebTransport.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <variant>

#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "codec/frame.h"
#include "codec/grease.h"
#include "codec/io_error.h"
#include "codec/stream.h"
#include "codec/stream_io.h"
#include "codec/varint.h"

namespace wt::codec {

// A setting identifier.
class Setting {
 public:
  static const Setting QPACK_MAX_TABLE_CAPACITY;              // 0x01, RFC 9204 section 5
  static const Setting MAX_FIELD_SECTION_SIZE;                // 0x06, RFC 9114 section 7.2.4.1
  static const Setting QPACK_BLOCKED_STREAMS;                 // 0x07, RFC 9204 section 5
  static const Setting ENABLE_CONNECT_PROTOCOL;               // 0x08, RFC 9220 section 5
  static const Setting ENABLE_DATAGRAM;                       // 0x33, RFC 9297 section 2.1.1
  static const Setting ENABLE_DATAGRAM_DEPRECATED;            // 0xFFD277, draft-ietf-masque-h3-datagram
  static const Setting WEBTRANSPORT_ENABLE_DEPRECATED;        // 0x2B603742, early draft-ietf-webtrans-http3
  static const Setting WEBTRANSPORT_MAX_SESSIONS_DEPRECATED;  // 0x2B603743, early draft-ietf-webtrans-http3
  static const Setting WEBTRANSPORT_MAX_SESSIONS;             // 0xC671706A, draft-ietf-webtrans-http3

  constexpr explicit Setting(VarInt id) noexcept : id_(id) {}

  constexpr VarInt varint() const noexcept { return id_; }
  constexpr std::uint64_t value() const noexcept { return id_.value(); }

  // The known name, else "GREASE SETTING [21]" for a reserved identifier or
  // "UNKNOWN_SETTING [2]" (the identifier in lowercase hexadecimal).
  std::string debug() const;

  friend constexpr bool operator==(const Setting&, const Setting&) = default;

 private:
  VarInt id_;
};

inline constexpr Setting Setting::QPACK_MAX_TABLE_CAPACITY{VarInt::of(0x01)};
inline constexpr Setting Setting::MAX_FIELD_SECTION_SIZE{VarInt::of(0x06)};
inline constexpr Setting Setting::QPACK_BLOCKED_STREAMS{VarInt::of(0x07)};
inline constexpr Setting Setting::ENABLE_CONNECT_PROTOCOL{VarInt::of(0x08)};
inline constexpr Setting Setting::ENABLE_DATAGRAM{VarInt::of(0x33)};
inline constexpr Setting Setting::ENABLE_DATAGRAM_DEPRECATED{VarInt::of(0xFFD277)};
inline constexpr Setting Setting::WEBTRANSPORT_ENABLE_DEPRECATED{VarInt::of(0x2B603742)};
inline constexpr Setting Setting::WEBTRANSPORT_MAX_SESSIONS_DEPRECATED{VarInt::of(0x2B603743)};
inline constexpr Setting Setting::WEBTRANSPORT_MAX_SESSIONS{VarInt::of(0xC671706A)};

inline std::ostream& operator<<(std::ostream& os, const Setting& s) { return os << s.debug(); }

}  // namespace wt::codec

template <>
struct std::hash<wt::codec::Setting> {
  std::size_t operator()(const wt::codec::Setting& s) const noexcept {
    return std::hash<wt::codec::VarInt>{}(s.varint());
  }
};

namespace wt::codec {

// Why a peer's control stream preamble could not be read.
class SettingsError {
 public:
  enum class Kind { UnexpectedEnd, UnexpectedStreamType, UnexpectedFrame, InvalidSize, FrameTooLarge, Io };

  static SettingsError unexpected_end() { return SettingsError(Kind::UnexpectedEnd, std::monostate{}); }
  static SettingsError unexpected_stream_type(StreamUni type) {
    return SettingsError(Kind::UnexpectedStreamType, type);
  }
  static SettingsError unexpected_frame(Frame type) { return SettingsError(Kind::UnexpectedFrame, type); }
  static SettingsError invalid_size() { return SettingsError(Kind::InvalidSize, std::monostate{}); }
  static SettingsError frame_too_large() { return SettingsError(Kind::FrameTooLarge, std::monostate{}); }
  // Any stream I/O error converts into Io; the session layer also builds one from
  // a failed write of our own SETTINGS.
  SettingsError(IoError io) : kind_(Kind::Io), payload_(std::move(io)) {}
  SettingsError(quic::ReadError e) : SettingsError(IoError(std::move(e))) {}
  SettingsError(quic::ReadExactError e) : SettingsError(IoError(std::move(e))) {}
  SettingsError(quic::WriteError e) : SettingsError(IoError(std::move(e))) {}

  Kind kind() const noexcept { return kind_; }
  // UnexpectedStreamType: the type read.
  const StreamUni* stream_type() const noexcept { return std::get_if<StreamUni>(&payload_); }
  // UnexpectedFrame: the frame type read.
  const Frame* frame() const noexcept { return std::get_if<Frame>(&payload_); }
  // Io: the stream's error.
  const IoError* io() const noexcept { return std::get_if<IoError>(&payload_); }

  // "unexpected end of input", "unexpected stream type StreamUni(2)", ...
  std::string text() const;
  // The kind's name, with its payload in parentheses.
  std::string debug() const;

  friend bool operator==(const SettingsError&, const SettingsError&) = default;

 private:
  using Payload = std::variant<std::monostate, StreamUni, Frame, IoError>;
  SettingsError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

inline std::ostream& operator<<(std::ostream& os, const SettingsError& e) { return os << e.debug(); }

// A peer's or our HTTP/3 settings: at most one value per identifier, in no
// particular order.
class Settings {
 public:
  using Map = std::unordered_map<Setting, VarInt>;

  // Largest frame payload accepted on a control stream.
  static constexpr std::uint64_t kMaxFrameSize = 65536;
  // MAX_FIELD_SECTION_SIZE announced by enable_webtransport; the limit the QPACK
  // decoder enforces on received field sections.
  static constexpr std::uint32_t kMaxFieldSectionSize = 16384;

  Settings() = default;

  std::optional<VarInt> get(Setting id) const;
  // Inserts, replacing an existing value.
  void insert(Setting id, VarInt value) { map_.insert_or_assign(id, value); }
  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  Map::const_iterator begin() const noexcept { return map_.begin(); }
  Map::const_iterator end() const noexcept { return map_.end(); }

  // Inserts the settings that announce extended CONNECT, HTTP datagrams and
  // WebTransport with `max_sessions` sessions, under current and earlier identifiers.
  void enable_webtransport(std::uint32_t max_sessions);
  // 0 when these settings do not enable WebTransport, else the number of sessions
  // the sender allows.
  std::uint64_t supports_webtransport() const;

  // Appends our control stream's preamble: the stream type CONTROL and one
  // SETTINGS frame with every entry, in the map's order, and nothing else.
  void encode(Bytes& out) const;

  // Reads a peer's control stream preamble: the stream type, reserved frames,
  // then the SETTINGS frame. Nothing after the SETTINGS frame is read.
  template <RecvStream S>
  static asio::awaitable<Result<Settings, SettingsError>> read(S& stream);

  // Decodes a SETTINGS frame payload. Reserved identifiers are dropped; a later
  // pair replaces an earlier one with the same identifier.
  static Result<Settings, SettingsError> decode_payload(ByteView payload);

  // "Settings({ENABLE_CONNECT_PROTOCOL: 1, MAX_FIELD_SECTION_SIZE: 16384})".
  std::string debug() const;

  friend bool operator==(const Settings&, const Settings&) = default;

 private:
  Map map_;
};

inline std::ostream& operator<<(std::ostream& os, const Settings& s) { return os << s.debug(); }

template <RecvStream S>
asio::awaitable<Result<Settings, SettingsError>> Settings::read(S& stream) {
  auto type = co_await VarInt::read(stream);
  if (!type) co_return Err(SettingsError::unexpected_end());
  if (StreamUni(*type) != StreamUni::CONTROL) co_return Err(SettingsError::unexpected_stream_type(StreamUni(*type)));

  for (;;) {
    auto frame = co_await VarInt::read(stream);
    if (!frame) co_return Err(SettingsError::unexpected_end());
    auto length = co_await VarInt::read(stream);
    if (!length) co_return Err(SettingsError::unexpected_end());
    // Before the type check, so that reserved frames are bounded too.
    if (length->value() > kMaxFrameSize) co_return Err(SettingsError::frame_too_large());

    if (is_grease(*frame)) {
      auto skipped = co_await skip_exact(stream, length->value());
      if (!skipped) {
        if (skipped.error().finished_early()) co_return Err(SettingsError::unexpected_end());
        co_return Err(SettingsError(skipped.error().read));
      }
      continue;
    }

    Bytes payload(static_cast<std::size_t>(length->value()));
    auto got = payload.empty() ? Result<void, quic::ReadExactError>{}
                               : co_await stream.read_exact(std::span<std::uint8_t>(payload));
    if (!got) {
      if (got.error().finished_early()) co_return Err(SettingsError::unexpected_end());
      co_return Err(SettingsError(got.error().read));
    }
    if (Frame(*frame) != Frame::SETTINGS) co_return Err(SettingsError::unexpected_frame(Frame(*frame)));
    co_return decode_payload(payload);
  }
}

}  // namespace wt::codec
