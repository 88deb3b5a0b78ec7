#include "url/parse_error.h"

namespace wt::url {

std::string_view ParseError::text() const noexcept {
  switch (kind) {
    case Kind::EmptyHost: return "empty host";
    case Kind::IdnaError: return "invalid international domain name";
    case Kind::InvalidPort: return "invalid port number";
    case Kind::InvalidIpv4Address: return "invalid IPv4 address";
    case Kind::InvalidIpv6Address: return "invalid IPv6 address";
    case Kind::InvalidDomainCharacter: return "invalid domain character";
    case Kind::RelativeUrlWithoutBase: return "relative URL without a base";
    case Kind::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
    case Kind::SetHostOnCannotBeABaseUrl:
      return "a cannot-be-a-base URL doesn\u2019t have a host to set";
    case Kind::Overflow: return "URLs more than 4 GB are not supported";
  }
  return "empty host";
}

}  // namespace wt::url
