// Serialization algorithms of RFC 8941, section 4.1.
#include "sfv/serialize.h"

#include <cmath>
#include <cstdint>

#include "sfv/chars.h"

namespace wt::sfv {
namespace {

using Kind = SerializeError::Kind;
using Status = Result<void, SerializeError>;

// Section 4.1.4: at most 15 digits.
constexpr std::int64_t kMaxInteger = 999'999'999'999'999;
// Section 4.1.5: at most 12 integer digits, 3 fractional digits, in thousandths.
constexpr double kMaxScaledDecimal = 999'999'999'999'999.0;

Err<SerializeError> fail(Kind kind) { return Err(SerializeError{kind}); }

void write_base64(const Bytes& bytes, std::string& out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form a 24-bit word, written as four 6-bit digits from the top: "abc" is 0x616263
    // and gives "YWJj".
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // The one or two bytes left go at the top of the word with zeros below, so the unused bits of
  // the last digit are zero: "a" gives "YQ==" and "ab" gives "YWI=".
  std::uint32_t v = bytes[i] << 16;
  if (rest == 2) v |= bytes[i + 1] << 8;
  out.push_back(kAlphabet[(v >> 18) & 63]);
  out.push_back(kAlphabet[(v >> 12) & 63]);
  out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
  out.push_back('=');
}

Status write_string(std::string_view text, std::string& out) {
  out.push_back('"');
  for (char c : text) {
    if (!detail::is_string_char(c)) return fail(Kind::InvalidString);
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return {};
}

Status write_decimal(double value, std::string& out) {
  // NaN has to be stopped here: it compares false with everything, so it would pass the range test
  // below and reach the integer cast.
  if (!std::isfinite(value)) return fail(Kind::DecimalOutOfRange);
  // nearbyint in the default rounding mode rounds half to even.
  double scaled = std::nearbyint(value * 1000.0);
  // Tested after rounding, so 999999999999.9996, which rounds up to 13 integer digits, is refused.
  // The limit also keeps the cast within 64 bits.
  if (std::fabs(scaled) > kMaxScaledDecimal) return fail(Kind::DecimalOutOfRange);
  auto thousandths = static_cast<std::int64_t>(scaled);
  // The sign comes from the rounded number: -0.0001 is written "0.0", while -0.5 keeps its minus
  // although its integer part is 0.
  if (thousandths < 0) {
    out.push_back('-');
    thousandths = -thousandths;
  }
  out += std::to_string(thousandths / 1000);
  out.push_back('.');
  // For 1.05 there are 1050 thousandths, so the fraction is 50, its digits are "050", and trimming
  // leaves "05". The leading zero must stay.
  std::int64_t fraction = thousandths % 1000;
  // At least one fractional digit, without trailing zeros.
  std::string digits = {char('0' + fraction / 100), char('0' + fraction / 10 % 10),
                        char('0' + fraction % 10)};
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  out += digits;
  return {};
}

Status write_bare(const BareItem& bare, std::string& out) {
  struct Writer {
    std::string& out;
    Status operator()(std::int64_t v) const {
      // Narrower than the 64-bit type, and the same 15 digits that the parser accepts.
      if (v > kMaxInteger || v < -kMaxInteger) return fail(Kind::IntegerOutOfRange);
      out += std::to_string(v);
      return {};
    }
    Status operator()(const Decimal& d) const { return write_decimal(d.value, out); }
    Status operator()(const std::string& s) const { return write_string(s, out); }
    Status operator()(const Token& t) const {
      // A Token can be built from any text, so it is checked in full here; the test for empty must
      // come first, before its first character is read.
      if (t.value.empty() || !detail::is_token_first(t.value[0])) return fail(Kind::InvalidToken);
      for (char c : t.value) {
        if (!detail::is_token_rest(c)) return fail(Kind::InvalidToken);
      }
      out += t.value;
      return {};
    }
    Status operator()(const Bytes& b) const {
      out.push_back(':');
      write_base64(b, out);
      out.push_back(':');
      return {};
    }
    Status operator()(bool b) const {
      out += b ? "?1" : "?0";
      return {};
    }
  };
  // The visitor receives the stored alternative in its own type, so a bool reaches the bool
  // overload and not the integer one.
  return std::visit(Writer{out}, bare);
}

Status write_key(std::string_view key, std::string& out) {
  if (key.empty() || !detail::is_key_first(key[0])) return fail(Kind::InvalidKey);
  // Covers the first character again, which changes nothing: whatever may start a key may also
  // continue it.
  for (char c : key) {
    if (!detail::is_key_rest(c)) return fail(Kind::InvalidKey);
  }
  out += key;
  return {};
}

// Only a stored bool counts; the integer 1 gives a null pointer here and so false.
bool is_true(const BareItem& bare) {
  const bool* b = std::get_if<bool>(&bare);
  return b && *b;
}

Status write_params(const Parameters& params, std::string& out) {
  for (const auto& [key, value] : params) {
    out.push_back(';');
    if (auto s = write_key(key, out); !s) return s;
    // Only true is shortened: a = true and b = false come out as ";a;b=?0".
    if (is_true(value)) continue;
    out.push_back('=');
    if (auto s = write_bare(value, out); !s) return s;
  }
  return {};
}

Status write_item(const Item& item, std::string& out) {
  if (auto s = write_bare(item.bare, out); !s) return s;
  return write_params(item.params, out);
}

Status write_inner_list(const InnerList& inner, std::string& out) {
  out.push_back('(');
  for (std::size_t i = 0; i < inner.items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    if (auto s = write_item(inner.items[i], out); !s) return s;
  }
  out.push_back(')');
  return write_params(inner.params, out);
}

Status write_member(const ListMember& member, std::string& out) {
  if (const Item* item = std::get_if<Item>(&member)) return write_item(*item, out);
  return write_inner_list(std::get<InnerList>(member), out);
}

// Writers append as they go and may stop halfway; returning just the error discards the partial
// text, so they need not undo anything.
Result<std::string, SerializeError> run(auto&& write) {
  std::string out;
  if (auto s = write(out); !s) return Err(s.error());
  return out;
}

}  // namespace

Result<std::string, SerializeError> serialize(const Item& item) {
  return run([&](std::string& out) { return write_item(item, out); });
}

Result<std::string, SerializeError> serialize(const List& list) {
  // The return type is spelled out because it cannot be deduced from the empty braces at the end.
  return run([&](std::string& out) -> Status {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ", ";
      if (auto s = write_member(list[i], out); !s) return s;
    }
    return {};
  });
}

Result<std::string, SerializeError> serialize(const Dictionary& dictionary) {
  return run([&](std::string& out) -> Status {
    bool first = true;
    for (const auto& [key, member] : dictionary) {
      if (!first) out += ", ";
      first = false;
      if (auto s = write_key(key, out); !s) return s;
      // Null for an inner list, which is therefore written after "=" in full.
      const Item* item = std::get_if<Item>(&member);
      if (item && is_true(item->bare)) {
        // The value and its "=" are dropped but its parameters are not: true with q = 1 under key
        // a becomes "a;q=1", which the parser reads back as the same entry.
        if (auto s = write_params(item->params, out); !s) return s;
        continue;
      }
      out.push_back('=');
      if (auto s = write_member(member, out); !s) return s;
    }
    return {};
  });
}

Result<std::string, SerializeError> serialize(const BareItem& bare) {
  return run([&](std::string& out) { return write_bare(bare, out); });
}

// Writes straight from the view, without first copying the text into a BareItem.
Result<std::string, SerializeError> serialize_string(std::string_view text) {
  return run([&](std::string& out) { return write_string(text, out); });
}

}  // namespace wt::sfv
