/*
 * Gives each parse error kind its fixed message. The messages sit in a compile-time table, and
 * text() picks the row that belongs to the error's own kind.
 */
#include "url/parse_error.h"

#include "base/kind_table.h"

namespace wt::url {

namespace {

// One row per kind, in the order of the kind enum.
constexpr KindText<ParseError::Kind> kParseErrorRows[] = {
    {ParseError::Kind::EmptyHost, "empty host"},
    {ParseError::Kind::IdnaError, "invalid international domain name"},
    {ParseError::Kind::InvalidPort, "invalid port number"},
    {ParseError::Kind::InvalidIpv4Address, "invalid IPv4 address"},
    {ParseError::Kind::InvalidIpv6Address, "invalid IPv6 address"},
    {ParseError::Kind::InvalidDomainCharacter, "invalid domain character"},
    {ParseError::Kind::RelativeUrlWithoutBase, "relative URL without a base"},
    {ParseError::Kind::RelativeUrlWithCannotBeABaseBase, "relative URL with a cannot-be-a-base base"},
    {ParseError::Kind::SetHostOnCannotBeABaseUrl, "a cannot-be-a-base URL doesn\u2019t have a host to set"},
    {ParseError::Kind::Overflow, "URLs more than 4 GB are not supported"},
};
// The second argument names the last enumerator, so a kind added after Overflow needs a row above
// and a change here as well.
static_assert(kinds_in_order(kParseErrorRows, ParseError::Kind::Overflow));

}  // namespace

std::string_view ParseError::text() const noexcept { return row_of(kParseErrorRows, kind).text; }

}  // namespace wt::url
