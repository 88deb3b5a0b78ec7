/*
 * Checks the QPACK static table through its three lookups: index to entry, name and value to
 * index, and name alone to index. Contents are sampled at chosen indices, while uniqueness and
 * lowercase names are verified over the whole table. The lookups report a miss as an empty result,
 * which matters because 0 is a valid index.
 */
#include "codec/static_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace wt::codec {
namespace {

TEST(StaticTable, HasTheNinetyNineEntriesOfRfc9204) {
  ASSERT_EQ(StaticTable::entries().size(), 99u);
  struct Spot {
    std::size_t index;
    std::string_view name, value;
  };
  // The ends, the entries the CONNECT exchange relies on, and the values whose
  // RFC rendering wraps across lines (where a transcription slip is likeliest).
  const Spot spots[] = {
      {0, ":authority", ""},
      {1, ":path", "/"},
      {15, ":method", "CONNECT"},
      {23, ":scheme", "https"},
      {25, ":status", "200"},
      {30, "accept", "application/dns-message"},
      {41, "cache-control", "public, max-age=31536000"},
      {47, "content-type", "application/x-www-form-urlencoded"},
      {52, "content-type", "text/html; charset=utf-8"},
      {54, "content-type", "text/plain;charset=utf-8"},
      {58, "strict-transport-security", "max-age=31536000; includesubdomains; preload"},
      {63, ":status", "100"},
      {73, "access-control-allow-credentials", "FALSE"},
      {83, "alt-svc", "clear"},
      {85, "content-security-policy", "script-src 'none'; object-src 'none'; base-uri 'none'"},
      {98, "x-frame-options", "sameorigin"},
  };
  for (const auto& s : spots) {
    auto e = StaticTable::get(s.index);
    ASSERT_TRUE(e) << s.index;
    EXPECT_EQ(e->name, s.name) << s.index;
    EXPECT_EQ(e->value, s.value) << s.index;
  }
  // 99 is the first index past the end. The largest 64-bit index must miss too, which it would not
  // if it were narrowed or wrapped before the bounds check.
  EXPECT_FALSE(StaticTable::get(99));
  EXPECT_FALSE(StaticTable::get(UINT64_MAX));
}

TEST(StaticTable, EntriesAreDistinctLowercaseFields) {
  // Names may repeat, as :status does, but a name and value pair may not, or find would have two
  // right answers. The set holds views into the table's text, not copies.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const auto& e : StaticTable::entries()) {
    EXPECT_TRUE(seen.emplace(e.name, e.value).second) << e.name << ": " << e.value;
    for (char c : e.name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << e.name;
  }
}

TEST(StaticTable, FindMatchesNameAndValueExactly) {
  EXPECT_EQ(StaticTable::find(":method", "CONNECT"), 15u);
  EXPECT_EQ(StaticTable::find(":status", "200"), 25u);
  // The :status entries are not contiguous: 200 sits at 25 and 204 at 64, so a search must not
  // stop when the first run of the name ends.
  EXPECT_EQ(StaticTable::find(":status", "204"), 64u);
  EXPECT_EQ(StaticTable::find(":authority", ""), 0u);
  EXPECT_FALSE(StaticTable::find(":method", "connect"));  // byte for byte
  EXPECT_FALSE(StaticTable::find(":status", "201"));
  // A known name with another value is a miss here, although find_name would give 0 for it.
  EXPECT_FALSE(StaticTable::find(":authority", "example.com"));
  EXPECT_FALSE(StaticTable::find(":protocol", "webtransport"));
}

TEST(StaticTable, FindNameGivesTheLowestIndex) {
  // Index 0 is a hit, so callers have to test whether a result is present, not whether the number
  // is nonzero.
  EXPECT_EQ(StaticTable::find_name(":authority"), 0u);
  EXPECT_EQ(StaticTable::find_name(":method"), 15u);
  EXPECT_EQ(StaticTable::find_name(":status"), 24u);  // not 63
  EXPECT_EQ(StaticTable::find_name("access-control-allow-headers"), 33u);  // not 75
  EXPECT_EQ(StaticTable::find_name("x-frame-options"), 97u);
  EXPECT_FALSE(StaticTable::find_name(":protocol"));
  // The name exists in lowercase at 47, among others; the lookup does not fold case.
  EXPECT_FALSE(StaticTable::find_name("Content-Type"));
  EXPECT_FALSE(StaticTable::find_name(""));
}

}  // namespace
}  // namespace wt::codec
