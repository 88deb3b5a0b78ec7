#include <gtest/gtest.h>

#include "http/socket_address.h"

namespace wt::http {
namespace {

TEST(SocketAddress, ParsesNumericAddresses) {
  struct Case {
    std::string_view text;
    SocketAddress::Family family;
    std::uint16_t port;
    std::string_view canonical;  // the text form
  } cases[] = {
      {"127.0.0.1:4433", SocketAddress::Family::V4, 4433, "127.0.0.1:4433"},
      {"0.0.0.0:0", SocketAddress::Family::V4, 0, "0.0.0.0:0"},
      {"255.255.255.255:65535", SocketAddress::Family::V4, 65535, "255.255.255.255:65535"},
      {"[::]:443", SocketAddress::Family::V6, 443, "[::]:443"},
      {"[::1]:4433", SocketAddress::Family::V6, 4433, "[::1]:4433"},
      {"[2001:DB8:0:0:1:0:0:1]:1", SocketAddress::Family::V6, 1, "[2001:db8::1:0:0:1]:1"},
      {"[2001:db8::]:80", SocketAddress::Family::V6, 80, "[2001:db8::]:80"},
      {"[2001:db8:0:1:1:1:1:1]:80", SocketAddress::Family::V6, 80, "[2001:db8:0:1:1:1:1:1]:80"},
      {"[fe80::1:2]:80", SocketAddress::Family::V6, 80, "[fe80::1:2]:80"},
      {"[0:0:1:0:0:0:1:0]:8", SocketAddress::Family::V6, 8, "[0:0:1::1:0]:8"},
      {"[::ffff:192.0.2.1]:443", SocketAddress::Family::V6, 443, "[::ffff:192.0.2.1]:443"},
      {"[64:ff9b::192.0.2.33]:1", SocketAddress::Family::V6, 1, "[64:ff9b::c000:221]:1"},
  };
  for (const auto& c : cases) {
    auto r = parse_socket_address(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->family(), c.family) << c.text;
    EXPECT_EQ(r->port(), c.port) << c.text;
    EXPECT_EQ(r->text(), c.canonical);
    EXPECT_EQ(*parse_socket_address(r->text()), *r) << c.text;
  }
}

TEST(SocketAddress, Bytes) {
  auto v4 = *parse_socket_address("10.1.2.3:5");
  EXPECT_EQ(v4.v4_address(), (std::array<std::uint8_t, 4>{10, 1, 2, 3}));
  auto v6 = *parse_socket_address("[2001:db8::ff]:5");
  std::array<std::uint8_t, 16> expected{0x20, 0x01, 0x0d, 0xb8};
  expected[15] = 0xff;
  EXPECT_EQ(v6.address(), expected);
  EXPECT_EQ(SocketAddress::v6_any(443).text(), "[::]:443");
}

TEST(SocketAddress, RefusesOtherSyntax) {
  for (std::string_view text : {
           "", "localhost:443", "example.com:443", "127.0.0.1", "127.0.0.1:", "[::1]", "::1:443",
           "[::1]:", "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:+1", "127.0.0.1:123456",
           "256.0.0.1:1", "1.2.3:1", "1.2.3.4.5:1", "01.2.3.4:1", "1..3.4:1", " 1.2.3.4:1",
           "1.2.3.4:1 ", "[1:2:3:4:5:6:7:8:9]:1", "[1:2:3:4:5:6:7]:1", "[1::2::3]:1",
           "[:1:2:3:4:5:6:7]:1", "[1:2:3:4:5:6:7:]:1", "[12345::]:1", "[::g]:1",
           "[1:2:3:4:5:6:7::8]:1", "[::1.2.3.4:5]:1", "[fe80::1%eth0]:1", "[::1]x:1",
           "[1.2.3.4]:1",
       }) {
    auto r = parse_socket_address(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), "invalid socket address syntax");
  }
}

}  // namespace
}  // namespace wt::http
