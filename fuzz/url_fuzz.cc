// Fuzzes the URL parser with arbitrary bytes, alone and against fixed bases,
// and checks that what it serializes parses back to the same URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

namespace {

using wt::url::Url;

void check(const wt::Result<Url, wt::url::ParseError>& url) {
  if (!url) {
    if (url.error().text().empty()) std::abort();
    return;
  }
  // Every getter must work on every URL.
  std::size_t total = url->protocol().size() + url->host().size() + url->port().size() +
                      url->pathname().size() + url->search().size() + url->hash().size() +
                      url->origin().size() + url->authority().size() + url->host_text().size();
  (void)total;
  auto again = Url::parse(url->href());
  if (!again || again->href() != url->href()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Url http_base = *Url::parse("https://user:pass@example.com:4433/a/b/c?q=1#frag");
  static const Url file_base = *Url::parse("file:///C:/dir/file");
  static const Url opaque_base = *Url::parse("sc:opaque?q");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(Url::parse(input));
  check(Url::parse(input, &http_base));
  check(Url::parse(input, &file_base));
  check(Url::parse(input, &opaque_base));
  return 0;
}
