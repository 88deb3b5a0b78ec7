#pragma once
// QPACK field sections (RFC 9204) in their simplest form: no dynamic table. The
// encoder uses only the static table and plain string literals; the decoder
// accepts static and literal field lines, Huffman-coded or not, and refuses
// every dynamic-table reference.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace wt::codec {

// Why a field section could not be encoded or decoded.
enum class HeadersError {
  FieldSectionTooLarge,       // the size count exceeds 16384 (encode or decode)
  UnexpectedEnd,              // input empty, or ending inside an integer or string
  IntegerOverflow,            // a prefixed integer does not fit in 64 bits
  UnsupportedRepresentation,  // a dynamic-table reference or a post-base form
  UnknownStaticIndex,         // a static-table index above 98
  InvalidHuffman,             // invalid code, EOS, or invalid padding
  InvalidUtf8,                // a decoded name or value is not UTF-8
};

// "field section too large", "unexpected end of input", ...
std::string_view text(HeadersError e) noexcept;
// The kind's name: "FieldSectionTooLarge", ...
std::string_view debug(HeadersError e) noexcept;
inline std::ostream& operator<<(std::ostream& os, HeadersError e) { return os << debug(e); }

// Limit on a field section, counted as in RFC 9114 section 4.2.2: each field line
// costs 32 plus the byte lengths of its name and value. It is also the
// MAX_FIELD_SECTION_SIZE this system announces.
inline constexpr std::size_t kMaxFieldSectionSize = 16384;
// Per-line overhead of that count (RFC 9114 section 4.2.2).
inline constexpr std::size_t kFieldLineOverhead = 32;

// One field line (name, value), as it travels.
using FieldLine = std::pair<std::string, std::string>;
// A field section's lines in their order, repeated names included.
using FieldLines = std::vector<FieldLine>;

// Decodes a complete field section into its lines, in wire order: `in` holds
// exactly the section (one HEADERS frame payload) and is consumed. Names and
// values are checked only for UTF-8.
Result<FieldLines, HeadersError> decode_field_lines(Cursor& in);
// Appends `lines` as an encoded field section, in the given order (the caller
// puts pseudo-header fields first, RFC 9114 section 4.3): static-table
// references where the table has the field or its name, plain literals
// otherwise. Fails only with FieldSectionTooLarge, and then writes nothing.
Result<void, HeadersError> encode_field_lines(const FieldLines& lines, Bytes& out);

// A field section: at most one value per name. Names are compared byte for byte;
// pseudo-header fields (names beginning with ':') are ordinary entries. The
// iteration order is unspecified and may differ from run to run.
class Headers {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

 public:
  using Map = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

  Headers() = default;

  // The value stored under exactly `name`; valid until the map changes.
  std::optional<std::string_view> get(std::string_view name) const;
  // Stores copies, replacing any value stored under `name`.
  void set(std::string_view name, std::string_view value);

  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  Map::const_iterator begin() const noexcept { return map_.begin(); }
  Map::const_iterator end() const noexcept { return map_.end(); }

  // Appends the encoded field section: pseudo-header fields first, static-table
  // references where the table has the field or its name, plain literals
  // otherwise. Fails only with FieldSectionTooLarge, and then writes nothing.
  Result<void, HeadersError> encode(Bytes& out) const;
  // Decodes a complete field section: `in` holds exactly the section (one
  // HEADERS frame payload) and is consumed. A later line replaces an earlier one
  // with the same name. Names and values are checked only for UTF-8.
  static Result<Headers, HeadersError> decode(Cursor& in);

  // "{":status": "200", ...}" in the map's order, for logs and test output.
  std::string debug() const;

  friend bool operator==(const Headers&, const Headers&) = default;

 private:
  Map map_;
};

inline std::ostream& operator<<(std::ostream& os, const Headers& h) { return os << h.debug(); }

// A prefixed integer (RFC 7541 section 5.1, as used by RFC 9204 section 4.1.1).
struct PrefixedInt {
  std::uint8_t flags;   // the bits of the first byte above the prefix, shifted down
  std::uint64_t value;
};

// Reads an integer with an n-bit prefix, 1 <= n <= 8. Fails with UnexpectedEnd or
// IntegerOverflow; the cursor's position after a failure is unspecified.
Result<PrefixedInt, HeadersError> decode_prefix(Cursor& in, unsigned n);
// Appends `value` with an n-bit prefix, 1 <= n <= 8; `flags` fills the bits above
// the prefix (so it is 0 when n = 8).
void encode_prefix(Bytes& out, unsigned n, std::uint8_t flags, std::uint64_t value);

// Reads a string literal (RFC 9204 section 4.1.2) of width n, 2 <= n <= 8: the
// first byte holds the Huffman flag at bit n - 1 and an (n - 1)-bit length
// prefix. The decoded length is charged to `budget`; a budget too small gives
// FieldSectionTooLarge. The bytes must be UTF-8.
Result<std::string, HeadersError> decode_string(Cursor& in, unsigned n, std::size_t& budget);
// Appends `text` as a plain (not Huffman-coded) string literal of width n;
// `flags` fills the bits above the literal's first n bits.
void encode_string(Bytes& out, unsigned n, std::uint8_t flags, std::string_view text);

}  // namespace wt::codec
