#pragma once
// The URL record of the URL Standard: what the parser produces and what the
// serializer and Url's getters read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "url/host.h"
#include "url/scheme.h"

namespace wt::url {

struct UrlRecord {
  std::string scheme;    // lower case, without ':'
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // never the scheme's default port
  // An opaque path ("mailto:x", "data:,x") is one string; otherwise the path is
  // a list of percent-encoded segments.
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;     // without '?', percent-encoded
  std::optional<std::string> fragment;  // without '#', percent-encoded

  bool is_special() const noexcept { return is_special_scheme(scheme); }
  bool includes_credentials() const noexcept { return !username.empty() || !password.empty(); }

  friend bool operator==(const UrlRecord&, const UrlRecord&) = default;
};

}  // namespace wt::url
