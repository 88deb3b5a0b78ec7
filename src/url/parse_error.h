#pragma once
// Why a URL could not be parsed. The texts reach scripts unchanged (the client's
// connect rejects with them), so they are fixed.
#include <string_view>

namespace wt::url {

struct ParseError {
  enum class Kind {
    EmptyHost,                         // a special URL, or userinfo, without a host
    IdnaError,                         // domain to ASCII (UTS #46) failed
    InvalidPort,                       // non-digit in the port, or above 65535
    InvalidIpv4Address,                // the host ends in a number but is no IPv4 address
    InvalidIpv6Address,                // malformed "[...]" host
    InvalidDomainCharacter,            // forbidden code point in a domain or opaque host
    RelativeUrlWithoutBase,            // no scheme and no base
    RelativeUrlWithCannotBeABaseBase,  // no scheme, and the base has an opaque path
    SetHostOnCannotBeABaseUrl,         // a host given to a URL with an opaque path
    Overflow,                          // input or serialization beyond 4 GiB
  };
  Kind kind = Kind::EmptyHost;

  constexpr ParseError() = default;
  constexpr ParseError(Kind k) : kind(k) {}  // implicit: a kind is an error

  std::string_view text() const noexcept;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

}  // namespace wt::url
