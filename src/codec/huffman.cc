#include "codec/huffman.h"

#include <array>

namespace wt::codec {
namespace {

// RFC 7541, Appendix B: the code of every symbol, indexed by symbol; 256 is EOS.
constexpr std::array<HuffmanCode, 257> kCodes{{
    {0x1ff8, 13}, {0x7fffd8, 23}, {0xfffffe2, 28}, {0xfffffe3, 28},  // 0-3
    {0xfffffe4, 28}, {0xfffffe5, 28}, {0xfffffe6, 28}, {0xfffffe7, 28},  // 4-7
    {0xfffffe8, 28}, {0xffffea, 24}, {0x3ffffffc, 30}, {0xfffffe9, 28},  // 8-11
    {0xfffffea, 28}, {0x3ffffffd, 30}, {0xfffffeb, 28}, {0xfffffec, 28},  // 12-15
    {0xfffffed, 28}, {0xfffffee, 28}, {0xfffffef, 28}, {0xffffff0, 28},  // 16-19
    {0xffffff1, 28}, {0xffffff2, 28}, {0x3ffffffe, 30}, {0xffffff3, 28},  // 20-23
    {0xffffff4, 28}, {0xffffff5, 28}, {0xffffff6, 28}, {0xffffff7, 28},  // 24-27
    {0xffffff8, 28}, {0xffffff9, 28}, {0xffffffa, 28}, {0xffffffb, 28},  // 28-31
    {0x14, 6}, {0x3f8, 10}, {0x3f9, 10}, {0xffa, 12},  // 32-35
    {0x1ff9, 13}, {0x15, 6}, {0xf8, 8}, {0x7fa, 11},  // 36-39
    {0x3fa, 10}, {0x3fb, 10}, {0xf9, 8}, {0x7fb, 11},  // 40-43
    {0xfa, 8}, {0x16, 6}, {0x17, 6}, {0x18, 6},  // 44-47
    {0x0, 5}, {0x1, 5}, {0x2, 5}, {0x19, 6},  // 48-51
    {0x1a, 6}, {0x1b, 6}, {0x1c, 6}, {0x1d, 6},  // 52-55
    {0x1e, 6}, {0x1f, 6}, {0x5c, 7}, {0xfb, 8},  // 56-59
    {0x7ffc, 15}, {0x20, 6}, {0xffb, 12}, {0x3fc, 10},  // 60-63
    {0x1ffa, 13}, {0x21, 6}, {0x5d, 7}, {0x5e, 7},  // 64-67
    {0x5f, 7}, {0x60, 7}, {0x61, 7}, {0x62, 7},  // 68-71
    {0x63, 7}, {0x64, 7}, {0x65, 7}, {0x66, 7},  // 72-75
    {0x67, 7}, {0x68, 7}, {0x69, 7}, {0x6a, 7},  // 76-79
    {0x6b, 7}, {0x6c, 7}, {0x6d, 7}, {0x6e, 7},  // 80-83
    {0x6f, 7}, {0x70, 7}, {0x71, 7}, {0x72, 7},  // 84-87
    {0xfc, 8}, {0x73, 7}, {0xfd, 8}, {0x1ffb, 13},  // 88-91
    {0x7fff0, 19}, {0x1ffc, 13}, {0x3ffc, 14}, {0x22, 6},  // 92-95
    {0x7ffd, 15}, {0x3, 5}, {0x23, 6}, {0x4, 5},  // 96-99
    {0x24, 6}, {0x5, 5}, {0x25, 6}, {0x26, 6},  // 100-103
    {0x27, 6}, {0x6, 5}, {0x74, 7}, {0x75, 7},  // 104-107
    {0x28, 6}, {0x29, 6}, {0x2a, 6}, {0x7, 5},  // 108-111
    {0x2b, 6}, {0x76, 7}, {0x2c, 6}, {0x8, 5},  // 112-115
    {0x9, 5}, {0x2d, 6}, {0x77, 7}, {0x78, 7},  // 116-119
    {0x79, 7}, {0x7a, 7}, {0x7b, 7}, {0x7ffe, 15},  // 120-123
    {0x7fc, 11}, {0x3ffd, 14}, {0x1ffd, 13}, {0xffffffc, 28},  // 124-127
    {0xfffe6, 20}, {0x3fffd2, 22}, {0xfffe7, 20}, {0xfffe8, 20},  // 128-131
    {0x3fffd3, 22}, {0x3fffd4, 22}, {0x3fffd5, 22}, {0x7fffd9, 23},  // 132-135
    {0x3fffd6, 22}, {0x7fffda, 23}, {0x7fffdb, 23}, {0x7fffdc, 23},  // 136-139
    {0x7fffdd, 23}, {0x7fffde, 23}, {0xffffeb, 24}, {0x7fffdf, 23},  // 140-143
    {0xffffec, 24}, {0xffffed, 24}, {0x3fffd7, 22}, {0x7fffe0, 23},  // 144-147
    {0xffffee, 24}, {0x7fffe1, 23}, {0x7fffe2, 23}, {0x7fffe3, 23},  // 148-151
    {0x7fffe4, 23}, {0x1fffdc, 21}, {0x3fffd8, 22}, {0x7fffe5, 23},  // 152-155
    {0x3fffd9, 22}, {0x7fffe6, 23}, {0x7fffe7, 23}, {0xffffef, 24},  // 156-159
    {0x3fffda, 22}, {0x1fffdd, 21}, {0xfffe9, 20}, {0x3fffdb, 22},  // 160-163
    {0x3fffdc, 22}, {0x7fffe8, 23}, {0x7fffe9, 23}, {0x1fffde, 21},  // 164-167
    {0x7fffea, 23}, {0x3fffdd, 22}, {0x3fffde, 22}, {0xfffff0, 24},  // 168-171
    {0x1fffdf, 21}, {0x3fffdf, 22}, {0x7fffeb, 23}, {0x7fffec, 23},  // 172-175
    {0x1fffe0, 21}, {0x1fffe1, 21}, {0x3fffe0, 22}, {0x1fffe2, 21},  // 176-179
    {0x7fffed, 23}, {0x3fffe1, 22}, {0x7fffee, 23}, {0x7fffef, 23},  // 180-183
    {0xfffea, 20}, {0x3fffe2, 22}, {0x3fffe3, 22}, {0x3fffe4, 22},  // 184-187
    {0x7ffff0, 23}, {0x3fffe5, 22}, {0x3fffe6, 22}, {0x7ffff1, 23},  // 188-191
    {0x3ffffe0, 26}, {0x3ffffe1, 26}, {0xfffeb, 20}, {0x7fff1, 19},  // 192-195
    {0x3fffe7, 22}, {0x7ffff2, 23}, {0x3fffe8, 22}, {0x1ffffec, 25},  // 196-199
    {0x3ffffe2, 26}, {0x3ffffe3, 26}, {0x3ffffe4, 26}, {0x7ffffde, 27},  // 200-203
    {0x7ffffdf, 27}, {0x3ffffe5, 26}, {0xfffff1, 24}, {0x1ffffed, 25},  // 204-207
    {0x7fff2, 19}, {0x1fffe3, 21}, {0x3ffffe6, 26}, {0x7ffffe0, 27},  // 208-211
    {0x7ffffe1, 27}, {0x3ffffe7, 26}, {0x7ffffe2, 27}, {0xfffff2, 24},  // 212-215
    {0x1fffe4, 21}, {0x1fffe5, 21}, {0x3ffffe8, 26}, {0x3ffffe9, 26},  // 216-219
    {0xffffffd, 28}, {0x7ffffe3, 27}, {0x7ffffe4, 27}, {0x7ffffe5, 27},  // 220-223
    {0xfffec, 20}, {0xfffff3, 24}, {0xfffed, 20}, {0x1fffe6, 21},  // 224-227
    {0x3fffe9, 22}, {0x1fffe7, 21}, {0x1fffe8, 21}, {0x7ffff3, 23},  // 228-231
    {0x3fffea, 22}, {0x3fffeb, 22}, {0x1ffffee, 25}, {0x1ffffef, 25},  // 232-235
    {0xfffff4, 24}, {0xfffff5, 24}, {0x3ffffea, 26}, {0x7ffff4, 23},  // 236-239
    {0x3ffffeb, 26}, {0x7ffffe6, 27}, {0x3ffffec, 26}, {0x3ffffed, 26},  // 240-243
    {0x7ffffe7, 27}, {0x7ffffe8, 27}, {0x7ffffe9, 27}, {0x7ffffea, 27},  // 244-247
    {0x7ffffeb, 27}, {0xffffffe, 28}, {0x7ffffec, 27}, {0x7ffffed, 27},  // 248-251
    {0x7ffffee, 27}, {0x7ffffef, 27}, {0x7fffff0, 27}, {0x3ffffee, 26},  // 252-255
    {0x3fffffff, 30},  // 256
}};

// The code is a complete prefix code: the Kraft sum of its lengths is exactly 1.
// A transcription error in kCodes would almost always break this.
constexpr bool is_complete() {
  constexpr std::uint64_t kUnit = std::uint64_t{1} << 30;  // 30 = the longest code
  std::uint64_t sum = 0;
  for (const HuffmanCode& c : kCodes) {
    if (c.length < 5 || c.length > 30 || (c.bits >> c.length) != 0) return false;
    sum += kUnit >> c.length;
  }
  return sum == kUnit;
}
static_assert(is_complete(), "RFC 7541 Appendix B code table is not a complete prefix code");

// Decoding tables. Every level reads 5 bits (the shortest code length, so the
// first table resolves the ten 5-bit codes at once). An entry either ends a code
// that uses `bits` of the 5 bits read, or sends the decoder to the next table
// after all 5 bits. Codes shorter than the bits a table reads fill every entry
// that starts with them.
constexpr unsigned kLevelBits = 5;
constexpr unsigned kLevelSize = 1u << kLevelBits;
// Tables the code needs for 5-bit levels (checked when the tables are built).
constexpr std::size_t kTableCount = 61;

enum class Kind : std::uint8_t { Invalid, Symbol, Table };

struct Entry {
  std::uint16_t value = 0;  // Symbol: the symbol; Table: offset of the next table
  std::uint8_t bits = 0;    // Symbol: how many of this level's 5 bits the code uses
  Kind kind = Kind::Invalid;
};

struct Tables {
  std::array<Entry, kTableCount * kLevelSize> entries{};
  std::size_t used = kLevelSize;  // the root table sits at offset 0
};

constexpr Tables build_tables() {
  Tables t;
  for (unsigned symbol = 0; symbol < kCodes.size(); ++symbol) {
    const HuffmanCode code = kCodes[symbol];
    std::size_t base = 0;
    unsigned depth = 0;  // bits of the code already resolved by earlier levels
    for (;;) {
      const unsigned left = code.length - depth;
      if (left <= kLevelBits) {
        const unsigned free_bits = kLevelBits - left;
        const std::size_t first = base + ((code.bits & ((1u << left) - 1)) << free_bits);
        for (std::size_t i = 0; i < (std::size_t{1} << free_bits); ++i) {
          t.entries[first + i] = Entry{static_cast<std::uint16_t>(symbol), static_cast<std::uint8_t>(left), Kind::Symbol};
        }
        break;
      }
      Entry& e = t.entries[base + ((code.bits >> (left - kLevelBits)) & (kLevelSize - 1))];
      if (e.kind != Kind::Table) {
        // Throws (and so fails to compile) when the capacity is too small.
        if (t.used + kLevelSize > t.entries.size()) throw "huffman table capacity exceeded";
        e = Entry{static_cast<std::uint16_t>(t.used), 0, Kind::Table};
        t.used += kLevelSize;
      }
      base = e.value;
      depth += kLevelBits;
    }
  }
  return t;
}

constexpr Tables kTables = build_tables();
static_assert(kTables.used == kTables.entries.size(), "kTableCount does not match the code");

}  // namespace

HuffmanCode huffman_code(unsigned symbol) noexcept { return kCodes[symbol]; }

void DecodeIter::refill() noexcept {
  while (count_ <= 56 && pos_ < input_.size()) {
    bits_ = (bits_ << 8) | input_[pos_++];
    count_ += 8;
  }
}

Result<std::optional<std::uint8_t>, InvalidHuffman> DecodeIter::fail() noexcept {
  state_ = State::Failed;
  return Err(InvalidHuffman{});
}

Result<std::optional<std::uint8_t>, InvalidHuffman> DecodeIter::next() noexcept {
  if (state_ == State::Failed) return Err(InvalidHuffman{});
  if (state_ == State::Ended) return std::optional<std::uint8_t>{};

  std::size_t base = 0;
  unsigned consumed = 0;  // bits of the current code taken by earlier levels
  bool all_ones = true;   // whether those bits were all ones
  for (;;) {
    refill();
    if (count_ == 0 && consumed == 0) {
      state_ = State::Ended;
      return std::optional<std::uint8_t>{};
    }
    // Near the end fewer than 5 bits may remain; the lookup then pads them with
    // ones, and only an entry that uses no more than the real bits counts.
    const unsigned avail = count_ < kLevelBits ? count_ : kLevelBits;
    const std::uint64_t real = (bits_ >> (count_ - avail)) & ((std::uint64_t{1} << avail) - 1);
    const unsigned pad = kLevelBits - avail;
    const unsigned index = static_cast<unsigned>((real << pad) | ((1u << pad) - 1));
    const Entry e = kTables.entries[base + index];

    if (e.kind == Kind::Symbol && e.bits <= avail) {
      count_ -= e.bits;
      if (e.value == kHuffmanEos) return fail();
      return std::optional<std::uint8_t>{static_cast<std::uint8_t>(e.value)};
    }
    if (e.kind == Kind::Table && avail == kLevelBits) {
      count_ -= kLevelBits;
      consumed += kLevelBits;
      all_ones = all_ones && real == kLevelSize - 1;
      base = e.value;
      continue;
    }
    if (e.kind == Kind::Invalid && avail == kLevelBits) return fail();

    // The input ends inside a code: what is left is padding, which must be at
    // most 7 bits, all ones (the high bits of EOS).
    const bool rest_ones = real == (std::uint64_t{1} << avail) - 1;
    if (consumed + avail > 7 || !all_ones || !rest_ones) return fail();
    count_ = 0;
    state_ = State::Ended;
    return std::optional<std::uint8_t>{};
  }
}

Result<std::string, InvalidHuffman> huffman_decode(ByteView input) {
  std::string out;
  DecodeIter it(input);
  for (;;) {
    auto step = it.next();
    if (!step) return Err(step.error());
    if (!*step) return out;
    out.push_back(static_cast<char>(**step));
  }
}

}  // namespace wt::codec
