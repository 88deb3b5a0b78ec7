/*
 * Checks the GOAWAY codec in both directions: encode writes a complete frame with its type and
 * length, while decode takes the payload alone and must find one varint filling it.
 */
#include "codec/goaway.h"

#include <gtest/gtest.h>

#include "wire.h"

namespace wt::codec {
namespace {

using testing::cat;
using testing::vi;

TEST(GoAway, EncodesTheWholeFrame) {
  const struct {
    std::uint64_t id;
    // For id 4 this is type 0x07, payload length 0x01, then the id as a one-byte varint.
    Bytes wire;
  } cases[] = {
      {0, {0x07, 0x01, 0x00}},
      {4, {0x07, 0x01, 0x04}},
      {GoAway::kGracefulServerId, cat({{0x07, 0x08}, vi(GoAway::kGracefulServerId)})},
  };
  for (const auto& c : cases) {
    Bytes out;
    GoAway{VarInt::from_u64(c.id).value()}.encode(out);
    EXPECT_EQ(out, c.wire) << c.id;
  }
}

TEST(GoAway, DecodesAPayloadOfExactlyOneVarInt) {
  const struct {
    const char* name;
    Bytes payload;
    // No value means decode must fail. The pair 0x40 0x04 still decodes to 4, because the top bits
    // 01 only select the two-byte form.
    std::optional<std::uint64_t> id;
  } cases[] = {
      {"one byte", {0x04}, 4},
      {"non-minimal", {0x40, 0x04}, 4},
      {"largest", vi(GoAway::kGracefulServerId), GoAway::kGracefulServerId},
      {"empty", {}, std::nullopt},
      {"cut off", {0x40}, std::nullopt},
      {"trailing byte", {0x04, 0x00}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = GoAway::decode(c.payload);
    if (!c.id) {
      EXPECT_FALSE(decoded) << c.name;
      continue;
    }
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->id.value(), *c.id) << c.name;
  }
}

}  // namespace
}  // namespace wt::codec
