/*
 * Exercises Result with a function that fails on odd input, then with a void value and a move-only
 * one, and steps a Cursor through four bytes.
 */
#include "base/result.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/bytes.h"

namespace wt {
namespace {

Result<int, std::string> half(int n) {
  if (n % 2) return Err(std::string("odd"));
  return n / 2;
}

TEST(Result, CarriesValueOrError) {
  auto ok = half(4);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 2);
  auto bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "odd");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, VoidAndMoveOnly) {
  Result<void, int> done;
  EXPECT_TRUE(done);
  Result<void, int> failed = Err(7);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), 7);

  Result<std::unique_ptr<int>, int> owned = std::make_unique<int>(5);
  // The move turns the Result into an rvalue, so that the unique_ptr, which cannot be copied, can
  // be moved out of it.
  std::unique_ptr<int> taken = *std::move(owned);
  EXPECT_EQ(*taken, 5);
}

TEST(Cursor, TakesAndSkips) {
  Bytes data{1, 2, 3, 4};
  Cursor c{data};
  EXPECT_EQ(c.take(), 1);
  EXPECT_EQ(c.take(2).size(), 2u);
  EXPECT_EQ(c.remaining(), 1u);
  c.skip(1);
  EXPECT_TRUE(c.empty());
}

}  // namespace
}  // namespace wt
