#pragma once
// A multimap of validated HTTP fields: several values per name, kept in
// insertion order (the order of all entries, not only per name).
#include <cstddef>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "http/header_name.h"
#include "http/header_value.h"

namespace wt::http {

class HeaderMap {
 public:
  using Entry = std::pair<HeaderName, HeaderValue>;
  using const_iterator = std::vector<Entry>::const_iterator;

  // Adds a value after all existing entries, keeping other values of the name.
  void append(HeaderName name, HeaderValue value);
  // Replaces every value of `name` with this one, placed where the first one was
  // (or at the end when the name is new).
  void set(HeaderName name, HeaderValue value);
  // Removes every value of `name`; returns how many were removed.
  std::size_t remove(std::string_view name);

  // Lookups take a name in any case; names are compared case-insensitively.
  // The first value of `name`, or null.
  const HeaderValue* get(std::string_view name) const;
  // Every value of `name`, in insertion order.
  std::vector<const HeaderValue*> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name) != nullptr; }

  // Entries (one per value) in insertion order.
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  friend bool operator==(const HeaderMap&, const HeaderMap&) = default;

 private:
  std::vector<Entry> entries_;
};

// Debug form, for logs: {"name": "value", ...} in insertion order. The values of fields that carry
// credentials (authorization, proxy-authorization, cookie, set-cookie) are shown as <redacted>.
std::ostream& operator<<(std::ostream& os, const HeaderMap& map);

}  // namespace wt::http
