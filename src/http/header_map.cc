/*
 * Keeps all fields in one vector, so insertion order needs no extra bookkeeping and each lookup is
 * a linear scan. Names are stored in lower case, so only the name a caller asks for has to be
 * folded.
 */
#include "http/header_map.h"

#include <algorithm>

namespace wt::http {

namespace {
// Stored names are lower case; `name` may be in any case.
bool matches(const HeaderName& stored, std::string_view name) {
  std::string_view s = stored.text();
  // The sizes are compared first because std::equal takes no end for `name` and would otherwise
  // read past it.
  return s.size() == name.size() && std::equal(s.begin(), s.end(), name.begin(), [](char a, char b) {
           return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
         });
}
}  // namespace

void HeaderMap::append(HeaderName name, HeaderValue value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

void HeaderMap::set(HeaderName name, HeaderValue value) {
  auto first = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return e.first == name; });
  if (first == entries_.end()) {
    append(std::move(name), std::move(value));
    return;
  }
  first->second = std::move(value);
  // Drops the later values: setting a to 9 in a=1, b=2, a=3 leaves a=9, b=2. `name` is still
  // intact here, as only the branch above moves from it.
  auto rest = std::remove_if(first + 1, entries_.end(), [&](const Entry& e) { return e.first == name; });
  entries_.erase(rest, entries_.end());
}

std::size_t HeaderMap::remove(std::string_view name) {
  return std::erase_if(entries_, [&](const Entry& e) { return matches(e.first, name); });
}

// The pointer leads into the map's own storage, so changing the map may leave it dangling; the
// same holds for get_all.
const HeaderValue* HeaderMap::get(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (matches(e.first, name)) return &e.second;
  }
  return nullptr;
}

std::vector<const HeaderValue*> HeaderMap::get_all(std::string_view name) const {
  std::vector<const HeaderValue*> values;
  for (const Entry& e : entries_) {
    if (matches(e.first, name)) values.push_back(&e.second);
  }
  return values;
}

namespace {

// Fields whose values are secrets (RFC 9110 sections 11.6.2 and 11.7.2, RFC 6265).
bool carries_credentials(const HeaderName& name) {
  for (std::string_view secret : {"authorization", "proxy-authorization", "cookie", "set-cookie"})
    if (matches(name, secret)) return true;
  return false;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const HeaderMap& map) {
  os << '{';
  bool first = true;
  for (const auto& [name, value] : map) {
    if (!first) os << ", ";
    first = false;
    os << '"' << name.text() << "\": ";
    if (carries_credentials(name)) os << "<redacted>";
    else os << value;
  }
  return os << '}';
}

}  // namespace wt::http
