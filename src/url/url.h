#pragma once
// Url: a URL parsed and serialized by the WHATWG URL Standard, with the getters
// of the Standard's URL API and the parts that the CONNECT codec, the client
// and the binding need.
//
//   auto url = Url::parse("https://example.com:4433/chat?room=1");
//   if (!url) return Err(url.error());        // url.error().text(): script-visible
//   url->authority();   // "example.com:4433"
//   url->path();        // "/chat"
//   url->query();       // "room=1"
//
// A Url is an immutable value; copies share nothing; any thread may read one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "url/host.h"
#include "url/ipv6.h"
#include "url/parse_error.h"
#include "url/record.h"

namespace wt::url {

class Url {
 public:
  // The basic URL parser: `input` is absolute, or relative to `base`. Input
  // that is not valid UTF-8 is read with each invalid sequence as U+FFFD.
  static Result<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

  // Getters of the URL Standard's API (the strings of `new URL(...)` in a
  // browser).
  const std::string& href() const noexcept { return href_; }
  std::string protocol() const;  // "https:"
  const std::string& username() const noexcept { return record_.username; }
  const std::string& password() const noexcept { return record_.password; }
  std::string host() const;      // "example.com:4433", "[::1]", "" when none
  std::string hostname() const;  // "example.com", "[::1]"
  std::string port() const;      // "4433"; "" when none (or the default)
  std::string pathname() const;  // "/chat"
  std::string search() const;    // "?room=1"; "" when the query is absent or empty
  std::string hash() const;      // "#top"; "" when the fragment is absent or empty
  std::string origin() const;    // "https://example.com:4433", or "null"

  // The components themselves.
  const std::string& scheme() const noexcept { return record_.scheme; }  // "https"
  std::optional<std::uint16_t> port_number() const noexcept { return record_.port; }
  std::string path() const { return pathname(); }
  // Without '?': nullopt when there is no '?', "" for "https://a/?".
  const std::optional<std::string>& query() const noexcept { return record_.query; }
  // Without '#': nullopt when there is no '#', "" for "https://a/#".
  const std::optional<std::string>& fragment() const noexcept { return record_.fragment; }
  // "user:pass@host:port" as serialized: userinfo only when present, the port
  // only when it is not the scheme's default. "" when there is no host.
  std::string authority() const;

  HostKind host_kind() const noexcept { return record_.host ? record_.host->kind : HostKind::None; }
  // The host as hostname() gives it, but an IPv6 address without brackets:
  // the form for a TLS server name or a socket address. "" when none.
  std::string host_text() const { return record_.host ? record_.host->text() : std::string(); }
  // The address of an IPv4 or IPv6 host.
  std::optional<std::uint32_t> ipv4_address() const noexcept;
  std::optional<Ipv6Address> ipv6_address() const noexcept;

  bool is_special() const noexcept { return record_.is_special(); }
  bool has_opaque_path() const noexcept { return record_.has_opaque_path; }
  // The default port of the scheme (443 for https), whether or not the URL
  // names a port.
  std::optional<std::uint16_t> known_default_port() const noexcept;

  const UrlRecord& record() const noexcept { return record_; }

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

 private:
  explicit Url(UrlRecord record, std::string href) : record_(std::move(record)), href_(std::move(href)) {}

  UrlRecord record_;
  std::string href_;
};

}  // namespace wt::url
