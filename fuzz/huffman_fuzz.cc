// Huffman decoding of arbitrary bytes: never reads past the input, and whatever
// decodes re-encodes (with ones as padding) to exactly the input, since a valid
// input is a sequence of codes followed by fewer than 8 bits of ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/huffman.h"

namespace {

wt::Bytes encode(const std::string& text) {
  wt::Bytes out;
  std::uint64_t acc = 0;
  unsigned n = 0;
  for (unsigned char ch : text) {
    const wt::codec::HuffmanCode c = wt::codec::huffman_code(ch);
    acc = (acc << c.length) | c.bits;
    n += c.length;
    while (n >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc >> (n - 8)));
      n -= 8;
    }
    acc &= (std::uint64_t{1} << n) - 1;
  }
  if (n > 0) out.push_back(static_cast<std::uint8_t>((acc << (8 - n)) | ((1u << (8 - n)) - 1)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wt::ByteView input(data, size);
  auto text = wt::codec::huffman_decode(input);
  if (!text) return 0;
  if (text->size() > size * 8 / 5) std::abort();  // codes are at least 5 bits long
  if (encode(*text) != wt::Bytes(input.begin(), input.end())) std::abort();
  return 0;
}
