#pragma once
// The data model of RFC 8941 Structured Field Values (section 3): bare items,
// parameters, items, inner lists, lists and dictionaries.
//
//   sfv::Item item{sfv::BareItem{std::string("h3")}, {}};
//   item.params.set("q", sfv::Decimal{0.5});
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"

namespace wt::sfv {

// sf-decimal (section 3.3.2): at most 12 integer and 3 fractional digits.
// Serialization rounds to 3 fractional digits (round half to even).
struct Decimal {
  double value = 0;
  friend bool operator==(const Decimal&, const Decimal&) = default;
};

// sf-token (section 3.3.4): kept apart from sf-string, which has the same
// representation but a different wire form.
struct Token {
  std::string value;
  friend bool operator==(const Token&, const Token&) = default;
};

// One of: sf-integer, sf-decimal, sf-string, sf-token, sf-binary (the decoded
// bytes), sf-boolean. A bool never converts to the integer alternative.
using BareItem = std::variant<std::int64_t, Decimal, std::string, Token, Bytes, bool>;

// An ordered map with unique keys: insertion order is kept, and setting a key
// that is present replaces its value where it stands (sections 4.2.2, 4.2.3.2).
template <class V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) set(e.first, e.second);
  }

  void set(std::string key, V value) {
    for (Entry& e : entries_) {
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(std::move(key), std::move(value));
  }
  // The value of `key`, or null when absent.
  const V* find(std::string_view key) const {
    for (const Entry& e : entries_) {
      if (e.first == key) return &e.second;
    }
    return nullptr;
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

  friend bool operator==(const OrderedMap&, const OrderedMap&) = default;

 private:
  std::vector<Entry> entries_;
};

// Parameters of an item or inner list (section 3.1.2).
using Parameters = OrderedMap<BareItem>;

// sf-item (section 3.3).
struct Item {
  BareItem bare;
  Parameters params;
  friend bool operator==(const Item&, const Item&) = default;
};

// inner-list (section 3.1.1).
struct InnerList {
  std::vector<Item> items;
  Parameters params;
  friend bool operator==(const InnerList&, const InnerList&) = default;
};

// A member of a list or a dictionary value.
using ListMember = std::variant<Item, InnerList>;

// sf-list (section 3.1). Empty means the field is absent.
using List = std::vector<ListMember>;

// sf-dictionary (section 3.2). Empty means the field is absent.
using Dictionary = OrderedMap<ListMember>;

}  // namespace wt::sfv
