#pragma once
// The QPACK static table (RFC 9204, Appendix A): 99 fixed (name, value) entries,
// indices 0 to 98. The only table this system's QPACK uses.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace wt::codec {

struct StaticEntry {
  std::string_view name;   // lowercase field name, possibly a pseudo-header
  std::string_view value;  // possibly empty
};

class StaticTable {
 public:
  // Number of entries; valid indices are 0 to SIZE - 1.
  static constexpr std::size_t SIZE = 99;

  // Every entry, in index order.
  static std::span<const StaticEntry, SIZE> entries() noexcept;
  // The entry at `index`, or none above 98.
  static std::optional<StaticEntry> get(std::uint64_t index) noexcept;
  // The index of the entry whose name and value both equal the arguments, byte
  // for byte, or none.
  static std::optional<std::size_t> find(std::string_view name, std::string_view value) noexcept;
  // The lowest index of an entry named `name`, or none.
  static std::optional<std::size_t> find_name(std::string_view name) noexcept;
};

}  // namespace wt::codec
