// Parses arbitrary bytes as an item, a list and a dictionary; whatever parses
// must serialize, and the serialization must parse back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sfv/parse.h"
#include "sfv/serialize.h"

namespace {

template <class Parse>
void round_trip(std::string_view text, Parse parse) {
  auto parsed = parse(text);
  if (!parsed) return;
  auto serialized = wt::sfv::serialize(*parsed);
  if (!serialized) std::abort();
  auto reparsed = parse(*serialized);
  if (!reparsed || !(*reparsed == *parsed)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text, wt::sfv::parse_item);
  round_trip(text, wt::sfv::parse_list);
  round_trip(text, wt::sfv::parse_dictionary);
  return 0;
}
