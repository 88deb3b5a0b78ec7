/*
 * Converts between socket address text and the 16 bytes plus port that SocketAddress stores.
 * parse_socket_address cuts the port off at the last colon, then passes a bracketed host to
 * parse_ipv6 and any other host to parse_ipv4; a failure in either ends as InvalidSocketAddress.
 * In the other direction, text() formats the stored bytes with ipv4_text or ipv6_text and puts the
 * brackets back around IPv6.
 */
#include "http/socket_address.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace wt::http {

namespace {

using V4 = std::array<std::uint8_t, 4>;
using V6 = std::array<std::uint8_t, 16>;

// Up to `max_digits` decimal digits, no sign, value at most `max`.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::size_t max_digits,
                                           std::uint32_t max) {
  // The digit limit also keeps the loop from overflowing: callers pass at most 5 digits, so value
  // cannot exceed 99999 before it is compared with max.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// Dotted decimal with four parts; a part with a leading zero is refused, as it
// would read as octal elsewhere.
std::optional<V4> parse_ipv4(std::string_view text) {
  V4 out{};
  for (int i = 0; i < 4; ++i) {
    // The fourth part takes all that is left, so for "1.2.3.4.5" it is "4.5", which parse_decimal
    // refuses at the dot.
    std::size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view part = text.substr(0, dot);
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    auto value = parse_decimal(part, 3, 255);
    if (!value) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*value);
    text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Colon-separated 16-bit groups of RFC 4291, section 2.2; the last piece may
// be a dotted IPv4 address (two groups) when `allow_ipv4` is set.
std::optional<std::vector<std::uint16_t>> parse_groups(std::string_view text, bool allow_ipv4) {
  std::vector<std::uint16_t> groups;
  // Empty text gives an empty list because either side of "::" may be empty; without "::",
  // parse_ipv6 refuses it by requiring eight groups.
  if (text.empty()) return groups;
  while (true) {
    std::size_t colon = text.find(':');
    std::string_view piece = text.substr(0, colon);
    bool last = colon == std::string_view::npos;
    if (last && allow_ipv4 && piece.find('.') != std::string_view::npos) {
      auto v4 = parse_ipv4(piece);
      if (!v4) return std::nullopt;
      groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return groups;
    }
    // A leading or trailing colon leaves an empty piece. Four hex digits fill 16 bits exactly, so
    // the shift below loses nothing.
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    std::uint16_t group = 0;
    for (char c : piece) {
      int v = hex_value(c);
      if (v < 0) return std::nullopt;
      group = static_cast<std::uint16_t>(group << 4 | v);
    }
    groups.push_back(group);
    if (groups.size() > 8) return std::nullopt;
    if (last) return groups;
    text.remove_prefix(colon + 1);
  }
}

std::optional<V6> parse_ipv6(std::string_view text) {
  std::vector<std::uint16_t> head, tail;
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    auto groups = parse_groups(text, true);
    if (!groups || groups->size() != 8) return std::nullopt;
    head = std::move(*groups);
  } else {
    // Searching from gap + 1 also finds an overlapping match, so ":::" is refused as well as
    // "1::2::3".
    if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    auto left = parse_groups(text.substr(0, gap), false);
    auto right = parse_groups(text.substr(gap + 2), true);
    // "::" stands for at least one zero group.
    if (!left || !right || left->size() + right->size() > 7) return std::nullopt;
    head = std::move(*left);
    tail = std::move(*right);
  }
  V6 out{};
  auto put = [&](std::size_t index, std::uint16_t group) {
    out[2 * index] = static_cast<std::uint8_t>(group >> 8);
    out[2 * index + 1] = static_cast<std::uint8_t>(group);
  };
  for (std::size_t i = 0; i < head.size(); ++i) put(i, head[i]);
  // The tail is aligned to the end and the zeroed array supplies the gap: in "1::2:3" the two tail
  // groups land at indexes 6 and 7.
  for (std::size_t i = 0; i < tail.size(); ++i) put(8 - tail.size() + i, tail[i]);
  return out;
}

std::string ipv4_text(const std::uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

// RFC 5952, section 4: lower-case hex without leading zeros, the longest run
// of two or more zero groups (the first of equal runs) shortened to "::", and
// IPv4-mapped addresses with a dotted tail (section 5).
std::string ipv6_text(const V6& a) {
  std::uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
  if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF) {
    return "::ffff:" + ipv4_text(&a[12]);
  }
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The loop's own ++i makes the last step past the run.
      i += best_len - 1;
      continue;
    }
    // "::" already ends in a colon, so the group after it gets no separator: 1, six zero groups
    // and 2 give "1::2".
    if (!out.empty() && out.back() != ':') out.push_back(':');
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  return out;
}

}  // namespace

SocketAddress SocketAddress::v4(std::array<std::uint8_t, 4> address, std::uint16_t port) {
  // The 12 unused bytes are zeroed because the defaulted operator== compares all 16.
  std::array<std::uint8_t, 16> bytes{};
  std::copy(address.begin(), address.end(), bytes.begin());
  return SocketAddress(Family::V4, bytes, port);
}

SocketAddress SocketAddress::v6(std::array<std::uint8_t, 16> address, std::uint16_t port) {
  return SocketAddress(Family::V6, address, port);
}

std::string SocketAddress::text() const {
  std::string port = ":" + std::to_string(port_);
  if (is_v4()) return ipv4_text(address_.data()) + port;
  return "[" + ipv6_text(address_) + "]" + port;
}

Result<SocketAddress, InvalidSocketAddress> parse_socket_address(std::string_view text) {
  // The last colon precedes the port even in "[::1]:4433". Without a port, "[::1]" leaves "1]"
  // after it, which parse_decimal refuses.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Err(InvalidSocketAddress{});
  auto port = parse_decimal(text.substr(colon + 1), 5, 65535);
  if (!port) return Err(InvalidSocketAddress{});
  std::string_view host = text.substr(0, colon);
  auto p = static_cast<std::uint16_t>(*port);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto v6 = parse_ipv6(host.substr(1, host.size() - 2));
    if (!v6) return Err(InvalidSocketAddress{});
    return SocketAddress::v6(*v6, p);
  }
  // An IPv6 host without brackets also comes here and fails, since parse_ipv4 accepts only digits
  // and dots.
  auto v4 = parse_ipv4(host);
  if (!v4) return Err(InvalidSocketAddress{});
  return SocketAddress::v4(*v4, p);
}

}  // namespace wt::http
