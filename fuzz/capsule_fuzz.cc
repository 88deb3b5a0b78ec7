// Capsule::decode over arbitrary bytes: errors are values, and every decoded
// close or unknown capsule re-encodes to bytes that decode to the same capsule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/capsule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using wt::codec::Capsule;
  wt::Cursor cursor(wt::ByteView(data, size));
  while (!cursor.empty()) {
    auto capsule = Capsule::decode(cursor);
    if (!capsule) break;
    (void)capsule->debug();
    wt::Bytes out;
    capsule->encode(out);
    wt::Cursor again(out);
    auto back = Capsule::decode(again);
    if (!back || *back != *capsule || !again.empty()) std::abort();
  }
  return 0;
}
