/*
 * Turns a URL record back into text, whole or in parts. The full serializer joins the authority
 * and path helpers with the scheme, query and fragment, copying stored components as they are,
 * without encoding them again. The origin serializer also calls the parser, for URLs nested in
 * blob: paths.
 */
#include "url/serializer.h"

#include "url/parser.h"

namespace wt::url {

std::string serialize_path(const UrlRecord& url) {
  if (url.has_opaque_path) return url.opaque_path;
  std::string out;
  for (const std::string& segment : url.path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string serialize_authority(const UrlRecord& url) {
  if (!url.host) return {};
  std::string out;
  if (url.includes_credentials()) {
    out += url.username;
    // A password without a username still yields ":pass@".
    if (!url.password.empty()) {
      out.push_back(':');
      out += url.password;
    }
    out.push_back('@');
  }
  out += url.host->serialize();
  if (url.port) {
    out.push_back(':');
    out += std::to_string(*url.port);
  }
  return out;
}

std::string serialize_url(const UrlRecord& url, bool exclude_fragment) {
  std::string out = url.scheme;
  out.push_back(':');
  if (url.host) {
    out += "//";
    out += serialize_authority(url);
  } else if (!url.has_opaque_path && url.path.size() > 1 && url.path[0].empty()) {
    // "web+demo:/.//not-a-host/": without the "/." the path would read as a host.
    out += "/.";
  }
  out += serialize_path(url);
  // Tests presence, not content: an empty query still writes its '?', and an empty fragment its
  // '#'.
  if (url.query) {
    out.push_back('?');
    out += *url.query;
  }
  if (!exclude_fragment && url.fragment) {
    out.push_back('#');
    out += *url.fragment;
  }
  return out;
}

std::string serialize_origin(const UrlRecord& url) {
  if (url.scheme == "blob") {
    auto inner = parse_url_record(serialize_path(url), nullptr);
    // The inner scheme is http or https here, so the recursion goes one level deep at most. Any
    // other inner scheme, or a failed parse, gives "null".
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return serialize_origin(*inner);
    return "null";
  }
  if (url.scheme == "ftp" || url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" ||
      url.scheme == "wss") {
    std::string out = url.scheme + "://" + (url.host ? url.host->serialize() : std::string());
    if (url.port) out += ":" + std::to_string(*url.port);
    return out;
  }
  return "null";
}

}  // namespace wt::url
