#pragma once
// Hosts of the URL Standard: the host parser and the host serializer.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "url/ipv6.h"
#include "url/parse_error.h"

namespace wt::url {

enum class HostKind {
  None,    // the URL has no host ("mailto:x", "/path" of a non-special URL)
  Domain,  // an ASCII domain after domain to ASCII ("example.com", "xn--bcher-kva.de")
  Ipv4,    // "127.0.0.1", whatever number form the input used
  Ipv6,    // "[::1]"
  Opaque,  // the host of a non-special URL, percent-encoded as given
  Empty,   // "" (file URLs, "foo://" URLs)
};

struct Host {
  HostKind kind = HostKind::Empty;
  std::string name;          // Domain, Opaque: the host's text
  std::uint32_t ipv4 = 0;    // Ipv4
  Ipv6Address ipv6{};        // Ipv6

  // The URL Standard's host serializer: brackets around an IPv6 address.
  std::string serialize() const;
  // As serialize(), but an IPv6 address without brackets: the form a TLS
  // server name or a socket address takes.
  std::string text() const;

  friend bool operator==(const Host&, const Host&) = default;
};

// The host parser. `input` is the host's text as it stands in the URL (still
// percent-encoded, UTF-8). With `is_opaque` (non-special schemes) only
// forbidden host code points are refused and the text is kept percent-encoded;
// otherwise the text is decoded, converted by domain to ASCII, and read as an
// IPv4 address when it ends in a number. "[...]" is an IPv6 address in both
// cases.
Result<Host, ParseError> parse_host(std::string_view input, bool is_opaque);

}  // namespace wt::url
