// VarInt::decode over arbitrary bytes: never reads past the input, and every
// decoded value re-encodes to a form that decodes to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/varint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wt::Cursor cursor(wt::ByteView(data, size));
  while (!cursor.empty()) {
    const std::size_t before = cursor.remaining();
    auto v = wt::codec::VarInt::decode(cursor);
    if (!v) break;
    if (v->value() > wt::codec::VarInt::MAX_VALUE || cursor.remaining() >= before) std::abort();
    wt::Bytes out;
    v->encode(out);
    if (out.size() != v->size() || out.size() > before - cursor.remaining()) std::abort();
    wt::Cursor again(out);
    auto w = wt::codec::VarInt::decode(again);
    if (!w || *w != *v || !again.empty()) std::abort();
  }
  return 0;
}
