/*
 * Turns the host text of a URL into a typed Host, and a Host back into text. Bracketed text goes
 * to the IPv6 parser, opaque hosts are checked and percent-encoded, and other text is decoded and
 * converted to ASCII before it is tested for an IPv4 address. Errors from the helpers are passed
 * on unchanged.
 */
#include "url/host.h"

#include "url/ascii.h"
#include "url/idna.h"
#include "url/ipv4.h"
#include "url/percent_encode.h"
#include "url/utf8.h"

namespace wt::url {
namespace {

Result<Host, ParseError> parse_opaque_host(std::string_view input) {
  // '%' is not refused here, so text that is already percent-encoded passes.
  for (char c : input)
    if (is_forbidden_host_code_point(c)) return Err(ParseError{ParseError::Kind::InvalidDomainCharacter});
  Host host;
  host.kind = input.empty() ? HostKind::Empty : HostKind::Opaque;
  percent_encode(host.name, input, EncodeSet::C0Control);
  return host;
}

}  // namespace

Result<Host, ParseError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return Err(ParseError{ParseError::Kind::InvalidIpv6Address});
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Err(address.error());
    Host host;
    host.kind = HostKind::Ipv6;
    host.ipv6 = *address;
    return host;
  }
  if (is_opaque) return parse_opaque_host(input);

  // Decoding comes before the IPv4 test, so "%3127.1" becomes "127.1" and ends up as the IPv4 host
  // 127.0.0.1.
  const std::string domain = to_valid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return Err(ascii.error());
  if (ends_in_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return Err(address.error());
    Host host;
    host.kind = HostKind::Ipv4;
    host.ipv4 = *address;
    return host;
  }
  Host host;
  host.kind = HostKind::Domain;
  host.name = std::move(*ascii);
  return host;
}

std::string Host::serialize() const {
  if (kind == HostKind::Ipv6) return "[" + serialize_ipv6(ipv6) + "]";
  return text();
}

std::string Host::text() const {
  switch (kind) {
    case HostKind::Ipv4: return serialize_ipv4(ipv4);
    case HostKind::Ipv6: return serialize_ipv6(ipv6);
    case HostKind::None: return {};
    case HostKind::Domain:
    case HostKind::Opaque:
    case HostKind::Empty: return name;
  }
  return name;
}

}  // namespace wt::url
