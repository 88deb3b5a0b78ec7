/*
 * Converts HTTP/3 settings between a map and wire bytes, and works out what they say about
 * WebTransport. The sending side fills the map through enable_webtransport, and encode then writes
 * it as the start of a control stream. Received bytes go through decode_payload, and
 * supports_webtransport reduces the resulting map to a session count. The error texts are built
 * from one table row per kind, followed by whatever payload the error carries.
 */
#include "codec/settings.h"

#include "base/kind_table.h"

namespace wt::codec {

std::string Setting::debug() const {
  if (*this == QPACK_MAX_TABLE_CAPACITY) return "QPACK_MAX_TABLE_CAPACITY";
  if (*this == MAX_FIELD_SECTION_SIZE) return "MAX_FIELD_SECTION_SIZE";
  if (*this == QPACK_BLOCKED_STREAMS) return "QPACK_BLOCKED_STREAMS";
  if (*this == ENABLE_CONNECT_PROTOCOL) return "ENABLE_CONNECT_PROTOCOL";
  if (*this == ENABLE_DATAGRAM) return "ENABLE_DATAGRAM";
  if (*this == ENABLE_DATAGRAM_DEPRECATED) return "ENABLE_DATAGRAM_DEPRECATED";
  if (*this == WEBTRANSPORT_ENABLE_DEPRECATED) return "WEBTRANSPORT_ENABLE_DEPRECATED";
  if (*this == WEBTRANSPORT_MAX_SESSIONS_DEPRECATED) return "WEBTRANSPORT_MAX_SESSIONS_DEPRECATED";
  if (*this == WEBTRANSPORT_MAX_SESSIONS) return "WEBTRANSPORT_MAX_SESSIONS";
  // Reached only when no known name matched. The identifier is printed in hexadecimal, so 33
  // appears as [21].
  if (is_grease(id_)) return "GREASE SETTING [" + id_.hex() + "]";
  return "UNKNOWN_SETTING [" + id_.hex() + "]";
}

namespace {

// A kind's name (its debug form) and its fixed text, which the payload's own text follows.
struct SettingsErrorRow {
  SettingsError::Kind kind;
  std::string_view name;
  std::string_view text;
};
constexpr SettingsErrorRow kSettingsErrorRows[] = {
    {SettingsError::Kind::UnexpectedEnd, "UnexpectedEnd", "unexpected end of input"},
    {SettingsError::Kind::UnexpectedStreamType, "UnexpectedStreamType", "unexpected stream type "},
    {SettingsError::Kind::UnexpectedFrame, "UnexpectedFrame", "unexpected frame "},
    {SettingsError::Kind::InvalidSize, "InvalidSize", "invalid size"},
    {SettingsError::Kind::FrameTooLarge, "FrameTooLarge", "frame too large"},
    {SettingsError::Kind::Io, "Io", "io error: "},
};
// The rows must follow the order of Kind, ending at Io; a kind added after Io needs a row and a
// new bound here.
static_assert(kinds_in_order(kSettingsErrorRows, SettingsError::Kind::Io));

}  // namespace

std::string SettingsError::text() const {
  std::string out(row_of(kSettingsErrorRows, kind_).text);
  // The payload variant holds one alternative, so at most one of these three pointers is non-null;
  // kinds without a payload keep just the fixed text.
  if (const auto* type = stream_type()) out += type->debug();
  if (const auto* f = frame()) out += f->debug();
  if (const auto* e = io()) out += e->text();
  return out;
}

std::string SettingsError::debug() const {
  std::string out(row_of(kSettingsErrorRows, kind_).name);
  if (const auto* type = stream_type()) out += "(" + type->debug() + ")";
  if (const auto* f = frame()) out += "(" + f->debug() + ")";
  if (const auto* e = io()) out += "(" + e->debug() + ")";
  return out;
}

// An absent identifier gives nullopt, which callers can tell apart from a stored 0.
std::optional<VarInt> Settings::get(Setting id) const {
  auto it = map_.find(id);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void Settings::enable_webtransport(std::uint32_t max_sessions) {
  const VarInt one = VarInt::from_u32(1);
  const VarInt sessions = VarInt::from_u32(max_sessions);
  insert(Setting::MAX_FIELD_SECTION_SIZE, VarInt::from_u32(kMaxFieldSectionSize));
  insert(Setting::ENABLE_CONNECT_PROTOCOL, one);
  insert(Setting::ENABLE_DATAGRAM, one);
  insert(Setting::ENABLE_DATAGRAM_DEPRECATED, one);
  insert(Setting::WEBTRANSPORT_MAX_SESSIONS, sessions);
  insert(Setting::WEBTRANSPORT_MAX_SESSIONS_DEPRECATED, sessions);
  insert(Setting::WEBTRANSPORT_ENABLE_DEPRECATED, one);
}

std::uint64_t Settings::supports_webtransport() const {
  if (map_.empty()) return 0;
  // The current datagram identifier wins over the earlier one when both are present.
  auto datagram = get(Setting::ENABLE_DATAGRAM);
  if (!datagram) datagram = get(Setting::ENABLE_DATAGRAM_DEPRECATED);
  if (!datagram || datagram->value() != 1) return 0;

  // Presence alone decides: a value of 0 is returned as it is, with no fallback to the deprecated
  // identifiers.
  if (auto max = get(Setting::WEBTRANSPORT_MAX_SESSIONS)) return max->value();

  auto enabled = get(Setting::WEBTRANSPORT_ENABLE_DEPRECATED);
  if (!enabled || enabled->value() != 1) return 0;
  if (auto max = get(Setting::WEBTRANSPORT_MAX_SESSIONS_DEPRECATED)) return max->value();
  // The deprecated enable flag without a session limit counts as one session.
  return 1;
}

void Settings::encode(Bytes& out) const {
  // Built separately because the frame length precedes the payload. After enable_webtransport(1)
  // on an empty map, the seven pairs take 33 bytes, so the length is the single byte 0x21.
  Bytes payload;
  for (const auto& [id, value] : map_) {
    id.varint().encode(payload);
    value.encode(payload);
  }
  // The stream type may appear only once, at the very start of the stream, so this output must
  // come first and be sent once.
  StreamUni::CONTROL.encode(out);
  Frame::SETTINGS.encode(out);
  // A payload of 2^62 bytes or more cannot exist in memory.
  VarInt::from_u64(payload.size()).value().encode(out);
  out.insert(out.end(), payload.begin(), payload.end());
}

Result<Settings, SettingsError> Settings::decode_payload(ByteView payload) {
  Settings settings;
  Cursor cursor(payload);
  while (!cursor.empty()) {
    auto id = VarInt::decode(cursor);
    if (!id) return Err(SettingsError::invalid_size());
    auto value = VarInt::decode(cursor);
    // An identifier without a complete value, such as a payload of just 08, fails the whole
    // decode, and the pairs gathered so far are dropped.
    if (!value) return Err(SettingsError::invalid_size());
    // Tested after the value is read, so that the cursor already stands at the next pair.
    if (is_grease(*id)) continue;
    settings.insert(Setting(*id), *value);
  }
  return settings;
}

std::string Settings::debug() const {
  std::string out = "Settings({";
  bool first = true;
  for (const auto& [id, value] : map_) {
    if (!first) out += ", ";
    first = false;
    out += id.debug() + ": " + value.debug();
  }
  return out + "})";
}

}  // namespace wt::codec
