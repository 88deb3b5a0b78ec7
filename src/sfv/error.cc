#include "sfv/error.h"

namespace wt::sfv {

std::string_view ParseError::text() const noexcept {
  switch (kind) {
    case Kind::UnexpectedEnd: return "unexpected end of input";
    case Kind::TrailingCharacters: return "unexpected characters after the value";
    case Kind::UnexpectedCharacter: return "unexpected character";
    case Kind::InvalidInteger: return "invalid integer";
    case Kind::InvalidDecimal: return "invalid decimal";
    case Kind::InvalidString: return "invalid string";
    case Kind::InvalidToken: return "invalid token";
    case Kind::InvalidByteSequence: return "invalid byte sequence";
    case Kind::InvalidBoolean: return "invalid boolean";
    case Kind::InvalidKey: return "invalid key";
    case Kind::InvalidInnerList: return "invalid inner list";
    case Kind::InvalidList: return "invalid list";
    case Kind::InvalidDictionary: return "invalid dictionary";
  }
  return "invalid structured field";
}

std::string_view SerializeError::text() const noexcept {
  switch (kind) {
    case Kind::IntegerOutOfRange: return "integer out of range";
    case Kind::DecimalOutOfRange: return "decimal out of range";
    case Kind::InvalidString: return "invalid string";
    case Kind::InvalidToken: return "invalid token";
    case Kind::InvalidKey: return "invalid key";
  }
  return "cannot serialize structured field";
}

}  // namespace wt::sfv
