// GoAway::decode over arbitrary payloads: errors are values, and a decoded GOAWAY re-encodes to a
// frame whose payload decodes to the same identifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/goaway.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using wt::codec::GoAway;
  auto goaway = GoAway::decode(wt::ByteView(data, size));
  if (!goaway) return 0;
  wt::Bytes frame;
  goaway->encode(frame);
  // Type 0x07 and a one-byte length (a VarInt's size is at most 8) precede the payload.
  if (frame.size() < 3 || frame[0] != 0x07 || frame[1] != frame.size() - 2) std::abort();
  auto back = GoAway::decode(wt::ByteView(frame).subspan(2));
  if (!back || *back != *goaway) std::abort();
  return 0;
}
