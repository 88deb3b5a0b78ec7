// Parsing algorithms of RFC 8941, section 4.2, step by step.
#include "sfv/parse.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "base/base64.h"
#include "sfv/chars.h"

namespace wt::sfv {
namespace {

using Kind = ParseError::Kind;

// Maximum digits of an sf-integer, and of an sf-decimal's two parts (section 3.3).
constexpr std::size_t kMaxIntegerDigits = 15;
constexpr std::size_t kMaxDecimalIntegerDigits = 12;
constexpr std::size_t kMaxDecimalFractionDigits = 3;

// Base64 (RFC 4648, section 4) as section 4.2.7 asks: padding may be missing
// and non-zero pad bits are ignored; '=' is allowed only at the end.
std::optional<Bytes> decode_base64(std::string_view text) {
  std::size_t padding = 0;
  while (!text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    ++padding;
  }
  // Four digits carry three bytes, so 2 or 3 digits left over still give 1 or 2 bytes, but a
  // single one holds 6 bits and cannot make a byte.
  if (padding > 2 || text.size() % 4 == 1) return std::nullopt;
  // Padding that is present must complete a group of four: "YQ" and "YQ==" pass, "YQ=" fails.
  if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = base64_digit(c);
    if (v < 0) return std::nullopt;
    // Only the low `bits` bits are still to be written; older ones move up and are dropped by the
    // byte cast. For "YQ" the digits 24 and 16 make 1552, and 1552 >> 4 is 97, the byte "a"; the
    // last four bits are ignored.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

// A cursor over one field value. Each parsing method starts at pos_ and, on success, leaves it
// just past what it read; the first failure ends the parse and is passed up unchanged. pos_ is not
// reset, so a Parser serves one call of one public method.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Item, ParseError> item_field() {
    skip_sp();
    auto item = parse_item();
    if (!item) return item;
    return finish(std::move(*item));
  }

  Result<List, ParseError> list_field() {
    skip_sp();
    List members;
    while (!at_end()) {
      auto member = parse_member();
      if (!member) return Err(member.error());
      members.push_back(std::move(*member));
      // After success either the text is used up or another member has to start at pos_; the loop
      // condition tells the two apart.
      if (auto sep = separator(Kind::InvalidList); !sep) return Err(sep.error());
    }
    return members;
  }

  Result<Dictionary, ParseError> dictionary_field() {
    skip_sp();
    Dictionary dict;
    while (!at_end()) {
      auto key = parse_key();
      if (!key) return Err(key.error());
      if (consume('=')) {
        auto member = parse_member();
        if (!member) return Err(member.error());
        // A repeated key keeps its first place but takes the last value: "a=1, b=2, a=3" gives a =
        // 3, then b = 2.
        dict.set(std::move(*key), std::move(*member));
      } else {
        // A key without "=" means true and may still have parameters: "a;q=1" stores true with q =
        // 1.
        auto params = parse_parameters();
        if (!params) return Err(params.error());
        dict.set(std::move(*key), Item{true, std::move(*params)});
      }
      if (auto sep = separator(Kind::InvalidDictionary); !sep) return Err(sep.error());
    }
    return dict;
  }

 private:
  bool at_end() const noexcept { return pos_ >= text_.size(); }
  // Has no bounds check, so callers must rule out at_end() first.
  char peek() const noexcept { return text_[pos_]; }
  bool next_is(char c) const noexcept { return !at_end() && peek() == c; }
  bool consume(char c) noexcept {
    if (!next_is(c)) return false;
    ++pos_;
    return true;
  }
  void skip_sp() noexcept {
    while (next_is(' ')) ++pos_;
  }
  // Tabs are accepted only here, around the commas between members; elsewhere only spaces are
  // skipped.
  void skip_ows() noexcept {
    while (next_is(' ') || next_is('\t')) ++pos_;
  }
  // The offset is wherever pos_ stands: at the character that did not fit, or just past it where
  // the caller had already consumed it.
  Err<ParseError> fail(Kind kind) const { return Err(ParseError{kind, pos_}); }

  // The end of a top-level value: only spaces may follow.
  template <class T>
  Result<T, ParseError> finish(T value) {
    skip_sp();
    if (!at_end()) return fail(Kind::TrailingCharacters);
    return value;
  }

  // Between list or dictionary members: OWS, then either the end or a comma
  // followed by another member.
  Result<void, ParseError> separator(Kind kind) {
    skip_ows();
    if (at_end()) return {};
    if (!consume(',')) return fail(kind);
    skip_ows();
    if (at_end()) return fail(kind);  // trailing comma
    return {};
  }

  Result<ListMember, ParseError> parse_member() {
    if (next_is('(')) {
      auto inner = parse_inner_list();
      if (!inner) return Err(inner.error());
      return ListMember{std::move(*inner)};
    }
    auto item = parse_item();
    if (!item) return Err(item.error());
    return ListMember{std::move(*item)};
  }

  Result<InnerList, ParseError> parse_inner_list() {
    ++pos_;  // '('
    InnerList inner;
    while (true) {
      skip_sp();
      if (at_end()) return fail(Kind::InvalidInnerList);
      if (consume(')')) {
        // Parameters after the bracket belong to the list, those before it to an item: "(a;x);y"
        // puts x on a and y on the list.
        auto params = parse_parameters();
        if (!params) return Err(params.error());
        inner.params = std::move(*params);
        return inner;
      }
      auto item = parse_item();
      if (!item) return Err(item.error());
      inner.items.push_back(std::move(*item));
      if (at_end()) return fail(Kind::InvalidInnerList);
      // Items must be parted by a space, so a string directly after a token, as in (a"b"), fails
      // here.
      if (!next_is(' ') && !next_is(')')) return fail(Kind::InvalidInnerList);
    }
  }

  Result<Item, ParseError> parse_item() {
    auto bare = parse_bare_item();
    if (!bare) return Err(bare.error());
    auto params = parse_parameters();
    if (!params) return Err(params.error());
    return Item{std::move(*bare), std::move(*params)};
  }

  Result<Parameters, ParseError> parse_parameters() {
    Parameters params;
    // The semicolon must follow directly; spaces are skipped only after it.
    while (consume(';')) {
      skip_sp();
      auto key = parse_key();
      if (!key) return Err(key.error());
      BareItem value = true;
      if (consume('=')) {
        auto bare = parse_bare_item();
        if (!bare) return Err(bare.error());
        value = std::move(*bare);
      }
      params.set(std::move(*key), std::move(value));
    }
    return params;
  }

  // Stops at the first character that cannot be in a key and leaves it to the caller: "aB" gives
  // the key "a" with "B" still unread.
  Result<std::string, ParseError> parse_key() {
    if (at_end() || !detail::is_key_first(peek())) return fail(Kind::InvalidKey);
    std::size_t start = pos_++;
    while (!at_end() && detail::is_key_rest(peek())) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  // The first character alone picks the type. The classes do not overlap, so the order of the
  // tests is free and no branch has to back up.
  Result<BareItem, ParseError> parse_bare_item() {
    if (at_end()) return fail(Kind::UnexpectedEnd);
    char c = peek();
    if (c == '-' || detail::is_digit(c)) return parse_number();
    if (c == '"') return parse_string();
    if (detail::is_token_first(c)) return parse_token();
    if (c == ':') return parse_byte_sequence();
    if (c == '?') return parse_boolean();
    return fail(Kind::UnexpectedCharacter);
  }

  Result<BareItem, ParseError> parse_number() {
    std::size_t start = pos_;
    bool negative = consume('-');
    if (at_end() || !detail::is_digit(peek())) return fail(Kind::InvalidInteger);
    std::size_t digits_start = pos_;
    std::optional<std::size_t> dot;  // position of '.'
    // A second dot ends the number instead of failing it: "1.2.3" reads as 1.2 and leaves ".3" to
    // the caller.
    while (!at_end()) {
      char c = peek();
      if (detail::is_digit(c)) {
        ++pos_;
      } else if (!dot && c == '.') {
        // The limit drops from 15 to 12 digits once a dot turns up, so 13 digits are a valid
        // integer but not the start of a decimal.
        if (pos_ - digits_start > kMaxDecimalIntegerDigits) return fail(Kind::InvalidDecimal);
        dot = pos_++;
      } else {
        break;
      }
      std::size_t length = pos_ - digits_start;
      if (!dot && length > kMaxIntegerDigits) return fail(Kind::InvalidInteger);
      // The dot counts in length, hence the extra one: 12 digits, a dot and 3 digits make 16.
      if (dot && length > kMaxIntegerDigits + 1) return fail(Kind::InvalidDecimal);
    }
    if (!dot) {
      std::int64_t value = 0;
      // At most 15 digits reach this point, which cannot overflow 64 bits, so the result code is
      // not needed. The sign was left out and is applied below.
      std::from_chars(text_.data() + digits_start, text_.data() + pos_, value);
      return BareItem{negative ? -value : value};
    }
    std::size_t fraction_digits = pos_ - *dot - 1;
    // Catches "1.", with no fraction digit, and "1.2345", with four, which are both short enough
    // to get through the loop.
    if (fraction_digits == 0 || fraction_digits > kMaxDecimalFractionDigits) {
      return fail(Kind::InvalidDecimal);
    }
    double value = 0;
    // Starts at the sign, unlike the integer case, so no negation follows.
    std::from_chars(text_.data() + start, text_.data() + pos_, value);
    return BareItem{Decimal{value}};
  }

  Result<BareItem, ParseError> parse_string() {
    ++pos_;  // '"'
    std::string out;
    while (true) {
      if (at_end()) return fail(Kind::InvalidString);
      char c = text_[pos_++];
      if (c == '\\') {
        if (at_end()) return fail(Kind::InvalidString);
        char escaped = text_[pos_++];
        if (escaped != '"' && escaped != '\\') return fail(Kind::InvalidString);
        out.push_back(escaped);
      } else if (c == '"') {
        return BareItem{std::move(out)};
      } else if (!detail::is_string_char(c)) {
        return fail(Kind::InvalidString);
      } else {
        out.push_back(c);
      }
    }
  }

  // Takes the first character unchecked, since parse_bare_item() has already tested it.
  Result<BareItem, ParseError> parse_token() {
    std::size_t start = pos_++;
    while (!at_end() && detail::is_token_rest(peek())) ++pos_;
    return BareItem{Token{std::string(text_.substr(start, pos_ - start))}};
  }

  Result<BareItem, ParseError> parse_byte_sequence() {
    ++pos_;  // ':'
    // Colons are not in the base64 alphabet, so the next one has to be the closing one.
    std::size_t end = text_.find(':', pos_);
    if (end == std::string_view::npos) return fail(Kind::InvalidByteSequence);
    auto bytes = decode_base64(text_.substr(pos_, end - pos_));
    if (!bytes) return fail(Kind::InvalidByteSequence);
    // Moves only once decoding has worked, so both failures above report the offset of the first
    // character after the opening colon.
    pos_ = end + 1;
    return BareItem{std::move(*bytes)};
  }

  Result<BareItem, ParseError> parse_boolean() {
    ++pos_;  // '?'
    if (consume('1')) return BareItem{true};
    if (consume('0')) return BareItem{false};
    return fail(Kind::InvalidBoolean);
  }

  // A view, so the caller's text must outlive the parser; parsed values hold their own copies.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<Item, ParseError> parse_item(std::string_view text) { return Parser(text).item_field(); }
Result<List, ParseError> parse_list(std::string_view text) { return Parser(text).list_field(); }
Result<Dictionary, ParseError> parse_dictionary(std::string_view text) {
  return Parser(text).dictionary_field();
}

}  // namespace wt::sfv
