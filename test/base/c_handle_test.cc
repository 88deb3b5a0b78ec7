/*
 * Checks that CHandle frees each object it owns exactly once, on reset as on destruction, by means
 * of a counter that free_thing increments.
 */
#include "base/c_handle.h"

#include <gtest/gtest.h>

namespace wt {
namespace {

// Points to a counter outside the object, which can still be read after the delete.
struct Thing {
  int* frees;
};
void free_thing(Thing* t) {
  ++*t->frees;
  delete t;
}

TEST(CHandle, FreesOnceWhenItGoesOrIsReset) {
  int frees = 0;
  {
    CHandle<Thing, free_thing> h(new Thing{&frees});
    CHandle<Thing, free_thing> moved = std::move(h);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(frees, 0);
    moved.reset(new Thing{&frees});
    EXPECT_EQ(frees, 1);
  }
  // The second free comes from moved leaving its scope; h, null since the move, adds none.
  EXPECT_EQ(frees, 2);
  CHandle<Thing, free_thing> empty;  // a null handle frees nothing
}

TEST(CHandle, TakesALambdaForAFreeFunctionWithMoreArguments) {
  int frees = 0;
  {
    CHandle<Thing, [](Thing* t) { free_thing(t); }> h(new Thing{&frees});
  }
  EXPECT_EQ(frees, 1);
}

}  // namespace
}  // namespace wt
