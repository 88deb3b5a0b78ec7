/*
 * Runs the Huffman decoder against published vectors, generated strings and hand-built bit
 * patterns. A small encoder driven by huffman_code supplies the generated input, so a round trip
 * checks that the code table and the decoder agree, while the fixed vectors tie both to RFC 7541.
 * Bit strings written out by hand cover padding, which that encoder cannot get wrong on request.
 * The last test steps DecodeIter directly to pin what it returns once it has finished or failed.
 */
#include "codec/huffman.h"

#include <gtest/gtest.h>

#include <string>

#include "hex.h"

namespace wt::codec {
namespace {

using testing::from_hex;

// Huffman-encodes `text` with the table under test, padding with ones.
Bytes encode(std::string_view text, const std::vector<unsigned>& extra_symbols = {}) {
  Bytes out;
  std::uint64_t acc = 0;
  unsigned n = 0;
  auto put = [&](unsigned symbol) {
    const HuffmanCode c = huffman_code(symbol);
    // The low n bits of acc are the ones not yet written. Fewer than 8 are left over between
    // calls, so even a 30-bit code brings the total to 37 at most and fits in 64 bits.
    acc = (acc << c.length) | c.bits;
    n += c.length;
    while (n >= 8) {
      // Takes the oldest 8 pending bits; the cast cuts off higher bits that went out in earlier
      // rounds.
      out.push_back(static_cast<std::uint8_t>(acc >> (n - 8)));
      n -= 8;
    }
    acc &= (std::uint64_t{1} << n) - 1;
  };
  // Going through unsigned char keeps bytes from 0x80 up as symbols 128 to 255 where plain char is
  // signed.
  for (unsigned char ch : text) put(ch);
  for (unsigned s : extra_symbols) put(s);
  // For "a", code 00011, n is 5: the code moves up by 3 and the low 3 bits are set, giving 0x1F.
  // With n at 0 nothing is added, since a whole byte of ones is invalid padding.
  if (n > 0) out.push_back(static_cast<std::uint8_t>((acc << (8 - n)) | ((1u << (8 - n)) - 1)));
  return out;
}

// "0000 0101" -> {0x05}: a bit string, spaces ignored, a whole number of bytes.
Bytes bits(std::string_view text) {
  Bytes out;
  unsigned n = 0, acc = 0;
  for (char c : text) {
    if (c == ' ') continue;
    acc = acc << 1 | (c == '1');
    if (++n == 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      n = acc = 0;
    }
  }
  // This check does not stop the test, and leftover bits are missing from the returned bytes.
  EXPECT_EQ(n, 0u) << "bit string is not a whole number of bytes";
  return out;
}

TEST(Huffman, DecodesRfc7541AppendixCVectors) {
  struct Case {
    const char* hex;
    const char* text;
  };
  const Case cases[] = {
      {"f1e3 c2e5 f23a 6ba0 ab90 f4ff", "www.example.com"},  // C.4.1
      {"a8eb 1064 9cbf", "no-cache"},                         // C.4.2
      {"25a8 49e9 5ba9 7d7f", "custom-key"},                  // C.4.3
      {"25a8 49e9 5bb8 e8b4 bf", "custom-value"},             // C.4.3
      {"6402", "302"},                                        // C.6.1
      {"aec3 771a 4b", "private"},                            // C.6.1
      {"d07a be94 1054 d444 a820 0595 040b 8166 e082 a62d 1bff", "Mon, 21 Oct 2013 20:13:21 GMT"},
      {"9d29 ad17 1863 c78f 0b97 c8e9 ae82 ae43 d3", "https://www.example.com"},  // C.6.1
      {"640e ff", "307"},                                                         // C.6.2
      {"d07a be94 1054 d444 a820 0595 040b 8166 e084 a62d 1bff", "Mon, 21 Oct 2013 20:13:22 GMT"},
      {"9bd9 ab", "gzip"},  // C.6.3
      {"94e7 821d d7f2 e6c7 b335 dfdf cd5b 3960 d5af 2708 7f36 72c1 ab27 0fb5 291f 9587 3160 65c0 "
       "03ed 4ee5 b106 3d50 07",
       "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1"},  // C.6.3
  };
  for (const auto& c : cases) {
    auto out = huffman_decode(from_hex(c.hex));
    ASSERT_TRUE(out) << c.text;
    EXPECT_EQ(*out, c.text);
    // The vectors are what an encoder produces, so the test encoder must agree.
    EXPECT_EQ(encode(c.text), from_hex(c.hex)) << c.text;
  }
}

TEST(Huffman, DecodesEveryByteValue) {
  // Alone (each code followed by its padding), and all 256 back to back, forwards
  // and backwards, so that every code is read at many bit offsets.
  std::string all;
  for (unsigned b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    auto out = huffman_decode(encode(one));
    ASSERT_TRUE(out) << b;
    EXPECT_EQ(*out, one) << b;
    all.push_back(static_cast<char>(b));
  }
  const std::string backwards(all.rbegin(), all.rend());
  for (const std::string& text : {all, backwards, all + all + backwards}) {
    auto out = huffman_decode(encode(text));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, text);
  }
}

TEST(Huffman, PaddingRules) {
  struct Case {
    const char* name;
    Bytes input;
    std::optional<std::string> text;  // none: InvalidHuffman
  };
  // Valid padding is at most 7 bits, all ones. The longest accepted case has 5 + 5 + 7 = 17 code
  // bits and 7 of padding; the next has 16 code bits, so its 8 ones form a byte too many.
  const Case cases[] = {
      {"empty input", {}, ""},
      {"codes end on the byte boundary", bits("00000 00001 00010 00011 00100 00101 00110 00111"), "012aceio"},
      {"1 bit of padding", bits("1011100 1"), ":"},
      {"3 bits of padding", bits("00011 111"), "a"},
      {"7 bits of padding across a table level", bits("00000 00000 1011100 11111 11"), "00:"},
      {"8 bits of padding", bits("00000 00000 010100 11111111"), std::nullopt},
      {"a whole byte of ones", bits("11111111"), std::nullopt},
      {"no-cache then eight more ones", from_hex("a8eb 1064 9cbf ff"), std::nullopt},
      {"padding containing a 0 bit", from_hex("a8eb 1064 9cbe"), std::nullopt},
      {"padding of zeros", bits("00011 000"), std::nullopt},
      {"11 bits of ones", bits("00011 11111 11111 1"), std::nullopt},
      {"EOS", encode("", {kHuffmanEos}), std::nullopt},
      {"EOS after a byte", encode("a", {kHuffmanEos}), std::nullopt},
      {"EOS before a byte", encode("", {kHuffmanEos, 'a'}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = huffman_decode(c.input);
    if (c.text) {
      ASSERT_TRUE(out) << c.name;
      EXPECT_EQ(*out, *c.text) << c.name;
    } else {
      EXPECT_FALSE(out) << c.name;
    }
  }
}

TEST(Huffman, IteratorStopsForGoodAtTheEndOrAFailure) {
  const Bytes ok = from_hex("6402");  // "302"
  DecodeIter it(ok);
  for (char expected : std::string("302")) {
    auto step = it.next();
    // There are two layers to test: the result says whether decoding failed, and the optional
    // inside it whether a byte was produced.
    ASSERT_TRUE(step && *step);
    EXPECT_EQ(**step, static_cast<std::uint8_t>(expected));
  }
  // The end is a success holding no byte, and asking again must give the same answer.
  for (int i = 0; i < 2; ++i) {
    auto end = it.next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
  }

  // "a" then EOS: the byte comes out before the failure, which then repeats.
  const Bytes bad = encode("a", {kHuffmanEos, 'b'});
  // The 'b' encoded after EOS must not come out, even when next is called again after the failure.
  DecodeIter failing(bad);
  auto first = failing.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, 'a');
  EXPECT_EQ(failing.next().ok(), false);
  EXPECT_EQ(failing.next().ok(), false);
}

}  // namespace
}  // namespace wt::codec
