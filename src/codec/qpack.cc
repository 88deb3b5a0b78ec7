#include "codec/qpack.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "codec/huffman.h"
#include "codec/static_table.h"

namespace wt::codec {
namespace {

// Whether `s` is well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_utf8(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < lo || second > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < 0x80 || c > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

// Charges `n` bytes to the remaining size budget.
Result<void, HeadersError> charge(std::size_t& budget, std::size_t n) {
  if (budget < n) return Err(HeadersError::FieldSectionTooLarge);
  budget -= n;
  return {};
}

// The static entry at a decoded index.
Result<StaticEntry, HeadersError> static_entry(std::uint64_t index) {
  auto entry = StaticTable::get(index);
  if (!entry) return Err(HeadersError::UnknownStaticIndex);
  return *entry;
}

Result<std::string, HeadersError> decode_huffman(ByteView coded, std::size_t& budget) {
  std::string out;
  DecodeIter it(coded);
  for (;;) {
    auto step = it.next();
    if (!step) return Err(HeadersError::InvalidHuffman);
    if (!*step) return out;
    if (budget == 0) return Err(HeadersError::FieldSectionTooLarge);
    --budget;
    out.push_back(static_cast<char>(**step));
  }
}

// Decodes one field line starting at the cursor, after its 32-byte overhead was
// charged, and appends it.
Result<void, HeadersError> decode_line(Cursor& in, std::size_t& budget, FieldLines& out) {
  const std::uint8_t b = in.peek();
  if ((b & 0xC0) == 0xC0) {  // 11xxxxxx: indexed field line, static (RFC 9204 section 4.5.2)
    auto index = decode_prefix(in, 6);
    if (!index) return Err(index.error());
    auto entry = static_entry(index->value);
    if (!entry) return Err(entry.error());
    if (auto r = charge(budget, entry->name.size()); !r) return r;
    if (auto r = charge(budget, entry->value.size()); !r) return r;
    out.emplace_back(std::string(entry->name), std::string(entry->value));
    return {};
  }
  if ((b & 0xC0) == 0x80) return Err(HeadersError::UnsupportedRepresentation);  // 10xxxxxx: dynamic
  if ((b & 0xD0) == 0x50) {  // 01N1xxxx: literal with static name reference (section 4.5.4)
    auto index = decode_prefix(in, 4);
    if (!index) return Err(index.error());
    auto entry = static_entry(index->value);
    if (!entry) return Err(entry.error());
    if (auto r = charge(budget, entry->name.size()); !r) return r;
    auto value = decode_string(in, 8, budget);
    if (!value) return Err(value.error());
    out.emplace_back(std::string(entry->name), std::move(*value));
    return {};
  }
  if ((b & 0xC0) == 0x40) return Err(HeadersError::UnsupportedRepresentation);  // 01N0xxxx: dynamic name
  if ((b & 0xE0) == 0x20) {  // 001NHxxx: literal with literal name (section 4.5.6)
    auto name = decode_string(in, 4, budget);
    if (!name) return Err(name.error());
    auto value = decode_string(in, 8, budget);
    if (!value) return Err(value.error());
    out.emplace_back(std::move(*name), std::move(*value));
    return {};
  }
  // 0001xxxx: indexed with post-base index; 0000Nxxx: literal with post-base name
  // reference (sections 4.5.3 and 4.5.5).
  return Err(HeadersError::UnsupportedRepresentation);
}

}  // namespace

std::string_view text(HeadersError e) noexcept {
  switch (e) {
    case HeadersError::FieldSectionTooLarge: return "field section too large";
    case HeadersError::UnexpectedEnd: return "unexpected end of input";
    case HeadersError::IntegerOverflow: return "integer overflow";
    case HeadersError::UnsupportedRepresentation: return "unsupported field line representation";
    case HeadersError::UnknownStaticIndex: return "unknown static table index";
    case HeadersError::InvalidHuffman: return "invalid huffman code";
    case HeadersError::InvalidUtf8: return "invalid utf-8";
  }
  return "unknown";
}

std::string_view debug(HeadersError e) noexcept {
  switch (e) {
    case HeadersError::FieldSectionTooLarge: return "FieldSectionTooLarge";
    case HeadersError::UnexpectedEnd: return "UnexpectedEnd";
    case HeadersError::IntegerOverflow: return "IntegerOverflow";
    case HeadersError::UnsupportedRepresentation: return "UnsupportedRepresentation";
    case HeadersError::UnknownStaticIndex: return "UnknownStaticIndex";
    case HeadersError::InvalidHuffman: return "InvalidHuffman";
    case HeadersError::InvalidUtf8: return "InvalidUtf8";
  }
  return "Unknown";
}

Result<PrefixedInt, HeadersError> decode_prefix(Cursor& in, unsigned n) {
  if (in.empty()) return Err(HeadersError::UnexpectedEnd);
  const std::uint8_t first = in.take();
  const std::uint8_t max_prefix = static_cast<std::uint8_t>((1u << n) - 1);
  const auto flags = static_cast<std::uint8_t>(n == 8 ? 0 : first >> n);
  std::uint64_t value = first & max_prefix;
  if (value < max_prefix) return PrefixedInt{flags, value};

  // At most 10 continuation bytes: the 10th carries bit 63, so only 0 or 1, and
  // it must end the integer.
  for (unsigned k = 0; k < 10; ++k) {
    if (in.empty()) return Err(HeadersError::UnexpectedEnd);
    const std::uint8_t byte = in.take();
    const std::uint64_t group = byte & 0x7F;
    if (k == 9 && (group > 1 || (byte & 0x80) != 0)) return Err(HeadersError::IntegerOverflow);
    const std::uint64_t add = group << (7 * k);
    if (value > std::numeric_limits<std::uint64_t>::max() - add) return Err(HeadersError::IntegerOverflow);
    value += add;
    if ((byte & 0x80) == 0) return PrefixedInt{flags, value};
  }
  return Err(HeadersError::IntegerOverflow);  // not reached: the 10th byte returns above
}

void encode_prefix(Bytes& out, unsigned n, std::uint8_t flags, std::uint64_t value) {
  const unsigned max_prefix = (1u << n) - 1;
  const unsigned high = n == 8 ? 0 : static_cast<unsigned>(flags) << n;
  if (value < max_prefix) {
    out.push_back(static_cast<std::uint8_t>(high | value));
    return;
  }
  out.push_back(static_cast<std::uint8_t>(high | max_prefix));
  value -= max_prefix;
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

Result<std::string, HeadersError> decode_string(Cursor& in, unsigned n, std::size_t& budget) {
  auto length = decode_prefix(in, n - 1);
  if (!length) return Err(length.error());
  const bool huffman = (length->flags & 1) != 0;
  if (in.remaining() < length->value) return Err(HeadersError::UnexpectedEnd);
  const ByteView bytes = in.take(static_cast<std::size_t>(length->value));

  std::string text;
  if (huffman) {
    auto decoded = decode_huffman(bytes, budget);
    if (!decoded) return Err(decoded.error());
    text = std::move(*decoded);
  } else {
    if (auto r = charge(budget, bytes.size()); !r) return Err(r.error());
    text.assign(as_text(bytes));
  }
  if (!is_utf8(text)) return Err(HeadersError::InvalidUtf8);
  return text;
}

void encode_string(Bytes& out, unsigned n, std::uint8_t flags, std::string_view text) {
  encode_prefix(out, n - 1, static_cast<std::uint8_t>(flags << 1), text.size());  // H = 0
  const ByteView bytes = as_bytes(text);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  auto it = map_.find(name);
  if (it == map_.end()) return std::nullopt;
  return std::string_view(it->second);
}

void Headers::set(std::string_view name, std::string_view value) {
  auto it = map_.find(name);
  if (it != map_.end()) {
    it->second.assign(value);
  } else {
    map_.emplace(std::string(name), std::string(value));
  }
}

Result<FieldLines, HeadersError> decode_field_lines(Cursor& in) {
  std::size_t budget = kMaxFieldSectionSize;
  // Encoded field section prefix: Required Insert Count (8-bit prefix) and Delta
  // Base (7-bit prefix after the sign bit). Both are ignored: any dynamic
  // reference fails below.
  if (auto ric = decode_prefix(in, 8); !ric) return Err(ric.error());
  if (auto base = decode_prefix(in, 7); !base) return Err(base.error());

  FieldLines out;
  while (!in.empty()) {
    if (auto r = charge(budget, kFieldLineOverhead); !r) return Err(r.error());
    if (auto r = decode_line(in, budget, out); !r) return Err(r.error());
  }
  return out;
}

Result<void, HeadersError> encode_field_lines(const FieldLines& lines, Bytes& out) {
  std::size_t size = 0;
  for (const auto& [name, value] : lines) {
    size += kFieldLineOverhead + name.size() + value.size();
    if (size > kMaxFieldSectionSize) return Err(HeadersError::FieldSectionTooLarge);
  }

  // Encoded field section prefix (RFC 9204 section 4.5.1): Required Insert Count
  // 0 and Delta Base 0, as no dynamic table is used.
  out.push_back(0x00);
  out.push_back(0x00);
  for (const auto& [name, value] : lines) {
    if (auto index = StaticTable::find(name, value)) {
      encode_prefix(out, 6, 0b11, *index);  // indexed field line, static (section 4.5.2)
    } else if (auto name_index = StaticTable::find_name(name)) {
      encode_prefix(out, 4, 0b0101, *name_index);  // literal, static name reference, N = 0 (4.5.4)
      encode_string(out, 8, 0, value);
    } else {
      encode_string(out, 4, 0b0010, name);  // literal with literal name, N = 0 (4.5.6)
      encode_string(out, 8, 0, value);
    }
  }
  return {};
}

Result<void, HeadersError> Headers::encode(Bytes& out) const {
  // Pseudo-header fields precede all others (RFC 9114 section 4.3).
  FieldLines lines(map_.begin(), map_.end());
  std::stable_partition(lines.begin(), lines.end(), [](const FieldLine& l) { return l.first.starts_with(':'); });
  return encode_field_lines(lines, out);
}

Result<Headers, HeadersError> Headers::decode(Cursor& in) {
  auto lines = decode_field_lines(in);
  if (!lines) return Err(lines.error());
  Headers out;
  for (const auto& [name, value] : *lines) out.set(name, value);  // a later line replaces an earlier one
  return out;
}

std::string Headers::debug() const {
  std::string s = "{";
  bool first = true;
  for (const auto& [name, value] : map_) {
    if (!first) s += ", ";
    first = false;
    s += '"' + name + "\": \"" + value + '"';
  }
  return s + "}";
}

}  // namespace wt::codec
