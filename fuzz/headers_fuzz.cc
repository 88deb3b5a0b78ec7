// QPACK field-section decoding of arbitrary bytes: never crashes, and every
// section that decodes re-encodes within the size limit to bytes that decode to
// the same map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/qpack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wt::Cursor in(wt::ByteView(data, size));
  auto headers = wt::codec::Headers::decode(in);
  if (!headers) return 0;
  if (!in.empty()) std::abort();
  wt::Bytes out;
  if (!headers->encode(out)) std::abort();  // the decoder's budget is the encoder's limit
  wt::Cursor again(out);
  auto back = wt::codec::Headers::decode(again);
  if (!back || *back != *headers) std::abort();
  return 0;
}
