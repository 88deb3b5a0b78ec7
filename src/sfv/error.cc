/*
 * Gives each error kind its display text by looking it up in a constexpr table, one for parsing
 * and one for serializing. The rows stand in enum order, and a compile-time check ties each table
 * to the last enumerator of its enum. A lookup by kind then hands back the text of the row.
 */
#include "sfv/error.h"

#include "base/kind_table.h"

namespace wt::sfv {

namespace {

// One row per kind, in the order of the kind enum.
constexpr KindText<ParseError::Kind> kParseErrorRows[] = {
    {ParseError::Kind::UnexpectedEnd, "unexpected end of input"},
    {ParseError::Kind::TrailingCharacters, "unexpected characters after the value"},
    {ParseError::Kind::UnexpectedCharacter, "unexpected character"},
    {ParseError::Kind::InvalidInteger, "invalid integer"},
    {ParseError::Kind::InvalidDecimal, "invalid decimal"},
    {ParseError::Kind::InvalidString, "invalid string"},
    {ParseError::Kind::InvalidToken, "invalid token"},
    {ParseError::Kind::InvalidByteSequence, "invalid byte sequence"},
    {ParseError::Kind::InvalidBoolean, "invalid boolean"},
    {ParseError::Kind::InvalidKey, "invalid key"},
    {ParseError::Kind::InvalidInnerList, "invalid inner list"},
    {ParseError::Kind::InvalidList, "invalid list"},
    {ParseError::Kind::InvalidDictionary, "invalid dictionary"},
};
// The second argument names the last kind of the enum, so a kind added at the end needs both a new
// row and a change here.
static_assert(kinds_in_order(kParseErrorRows, ParseError::Kind::InvalidDictionary));

}  // namespace

// Depends on the kind alone; a caller that wants the offset shown must print it itself.
std::string_view ParseError::text() const noexcept { return row_of(kParseErrorRows, kind).text; }

namespace {

// One row per kind, in the order of the kind enum.
constexpr KindText<SerializeError::Kind> kSerializeErrorRows[] = {
    {SerializeError::Kind::IntegerOutOfRange, "integer out of range"},
    {SerializeError::Kind::DecimalOutOfRange, "decimal out of range"},
    {SerializeError::Kind::InvalidString, "invalid string"},
    {SerializeError::Kind::InvalidToken, "invalid token"},
    {SerializeError::Kind::InvalidKey, "invalid key"},
};
static_assert(kinds_in_order(kSerializeErrorRows, SerializeError::Kind::InvalidKey));

}  // namespace

std::string_view SerializeError::text() const noexcept { return row_of(kSerializeErrorRows, kind).text; }

}  // namespace wt::sfv
