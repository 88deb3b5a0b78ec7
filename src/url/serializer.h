#pragma once
// The URL serializer and the pieces of it that Url's getters expose.
#include <string>

#include "url/record.h"

namespace wt::url {

// The URL Standard's URL serializer (href).
std::string serialize_url(const UrlRecord& url, bool exclude_fragment = false);

// The URL path serializer: the opaque path, or "/" + each segment.
std::string serialize_path(const UrlRecord& url);

// "user:pass@" (only the parts present), the serialized host, and ":port" when
// a port is set (never the default one). Empty when there is no host.
std::string serialize_authority(const UrlRecord& url);

// The ASCII serialization of the URL's origin: "scheme://host[:port]" for
// http(s), ws(s) and ftp, the inner URL's origin for blob: URLs of those
// schemes, and "null" (an opaque origin) otherwise.
std::string serialize_origin(const UrlRecord& url);

}  // namespace wt::url
