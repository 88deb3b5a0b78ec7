#pragma once
// Errors of the structured field codec: a closed set of kinds, each with a
// fixed display text.
#include <cstddef>
#include <ostream>
#include <string_view>

namespace wt::sfv {

struct ParseError {
  enum class Kind {
    UnexpectedEnd,        // the text ended inside a value
    TrailingCharacters,   // something follows a complete top-level value
    UnexpectedCharacter,  // a character that no rule accepts here
    InvalidInteger,       // too many digits, or no digit
    InvalidDecimal,       // too many digits on either side of the dot
    InvalidString,        // bad escape, control or non-ASCII character, no closing quote
    InvalidToken,
    InvalidByteSequence,  // not base64, or no closing colon
    InvalidBoolean,
    InvalidKey,
    InvalidInnerList,
    InvalidList,          // a missing or dangling comma
    InvalidDictionary,
  };

  Kind kind;
  std::size_t offset = 0;  // byte offset in the parsed text where the failure was seen

  // Fixed text of the kind, e.g. "invalid string".
  std::string_view text() const noexcept;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

struct SerializeError {
  enum class Kind {
    IntegerOutOfRange,  // beyond +-999,999,999,999,999
    DecimalOutOfRange,  // more than 12 integer digits after rounding, or not finite
    InvalidString,      // a character outside 0x20 to 0x7E
    InvalidToken,
    InvalidKey,
  };

  Kind kind;

  std::string_view text() const noexcept;
  friend bool operator==(const SerializeError&, const SerializeError&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const ParseError& e) { return os << e.text(); }
inline std::ostream& operator<<(std::ostream& os, const SerializeError& e) { return os << e.text(); }

}  // namespace wt::sfv
