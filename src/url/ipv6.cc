/*
 * Parses IPv6 text into eight 16-bit pieces and prints them in compressed form. The parser fills
 * pieces from the left and remembers where "::" stood; after the input ends, the pieces behind
 * that place are moved to the right end. An embedded IPv4 tail fills two pieces and ends the
 * input.
 */
#include "url/ipv6.h"

#include <optional>

#include "url/ascii.h"

namespace wt::url {

Result<Ipv6Address, ParseError> parse_ipv6(std::string_view input) {
  const ParseError invalid{ParseError::Kind::InvalidIpv6Address};
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Reading past the end gives -1, so the lookahead at p + 1 needs no bounds check of its own.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return Err(invalid);
    p += 2;
    // The piece skipped here stays zero, so "::" stands for at least one zero piece; compress is
    // the index of the piece after it.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return Err(invalid);
    if (at(p) == ':') {
      if (compress) return Err(invalid);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<char>(at(p)))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // Embedded IPv4: re-read the digits just taken as its first part.
      if (length == 0) return Err(invalid);
      p -= length;
      // The four IPv4 numbers need two pieces, so the last possible start is piece 6.
      if (piece > 6) return Err(invalid);
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return Err(invalid);
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return Err(invalid);
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = digit;
          } else if (*ipv4_piece == 0) {
            return Err(invalid);  // leading zero
          } else {
            *ipv4_piece = *ipv4_piece * 10 + digit;
          }
          if (*ipv4_piece > 255) return Err(invalid);
          ++p;
        }
        // Two numbers share a piece: 127 then 0 gives 127 * 0x100 + 0 = 0x7F00.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return Err(invalid);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' at the very end, as in "1:", is refused.
      if (at(p) == -1) return Err(invalid);
    } else if (at(p) != -1) {
      return Err(invalid);
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "::1", compress is 1 and piece is 2, so one swap exchanges pieces 7 and 1 and the 1
    // lands in the last place.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return Err(invalid);
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of at least two zero pieces.
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the first of two equal runs.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // A piece before the run has already written its own ':', so one more completes the "::"; at
      // the start both are needed.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char digits[4];
    int count = 0;
    unsigned v = address[i];
    // The loop body runs once even for zero, so a lone zero piece prints as "0".
    do {
      digits[count++] = kHex[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (count > 0) out.push_back(digits[--count]);
    if (i != 7) out.push_back(':');
  }
  return out;
}

}  // namespace wt::url
