#include "runtime/spin_policy.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace wt::runtime {
namespace {

TEST(SpinPermits, NoMoreThanTheCapacityAreOutAndEachIsGivenBackOnce) {
  SpinPermits permits(2, 8);
  SpinPermit a = permits.try_take();
  SpinPermit b = permits.try_take();
  EXPECT_TRUE(a && b);
  EXPECT_FALSE(permits.try_take());
  EXPECT_EQ(permits.out(), 2u);

  SpinPermit moved = std::move(a);  // the moved-from one gives nothing back
  a.reset();
  EXPECT_EQ(permits.out(), 2u);
  moved.reset();
  EXPECT_EQ(permits.out(), 1u);
  b = permits.try_take();  // the one b held is given back as it takes the new one
  EXPECT_TRUE(b);
  EXPECT_EQ(permits.out(), 1u);
  {
    SpinPermit c = permits.try_take();
    EXPECT_TRUE(c);
    EXPECT_FALSE(permits.try_take());
  }
  EXPECT_EQ(permits.out(), 1u);
}

TEST(SpinPermits, NoneWhileAThreadPerCoreIsAwake) {
  SpinPermits permits(4, 2);
  {
    Awake first(permits);
    EXPECT_TRUE(permits.try_take());  // given back at once
    Awake second(permits);
    EXPECT_FALSE(permits.try_take());
    second.sleep();
    second.sleep();  // counted once
    EXPECT_EQ(permits.awake(), 1);
    EXPECT_TRUE(permits.try_take());
    second.wake();
    second.wake();
    EXPECT_EQ(permits.awake(), 2);
  }
  EXPECT_EQ(permits.awake(), 0);
}

TEST(SpinPermits, AHandlerWakesItsThreadsAwakeOnlyWhereOneIsBound) {
  SpinPermits permits(4, 8);
  Awake::wake_current();  // no Awake bound on this thread: nothing to count
  EXPECT_EQ(permits.awake(), 0);
  {
    Awake parked(permits);
    parked.bind_to_thread();
    parked.sleep();
    Awake::wake_current();
    EXPECT_EQ(permits.awake(), 1);
    Awake::wake_current();  // counted once
    EXPECT_EQ(permits.awake(), 1);
    std::thread other([&] { Awake::wake_current(); });  // another thread's binding is its own
    other.join();
    parked.sleep();
    EXPECT_EQ(permits.awake(), 0);
  }
  Awake::wake_current();  // the destroyed Awake is unbound
  EXPECT_EQ(permits.awake(), 0);
}

TEST(SpinPermits, ThreeMayPollFromFourCoresAndHalfTheCoresFromEight) {
  const std::vector<std::pair<unsigned, unsigned>> cores_to_capacity = {
      {0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 3}, {7, 3}, {8, 4}, {15, 7}, {64, 32}};
  for (auto [cores, capacity] : cores_to_capacity) EXPECT_EQ(spin_capacity(cores), capacity) << cores;
}

TEST(SpinPermits, TheProcessHasAtLeastOne) {
  EXPECT_TRUE(spin_permits().try_take());
}

// Each row: how the waits ended (true: within the budget), then which of the waits after them
// are polled before, in order.
TEST(SpinBackoff, WaitsOutlastingTheBudgetSkipMoreAndMorePollsUntilOneIsWithinIt) {
  struct Case {
    std::vector<bool> waits;
    std::vector<bool> next_polls;
  };
  const Case cases[] = {
      {{}, {true, true}},
      {{true, true}, {true, true}},
      {{false}, {false, true}},                             // one skipped
      {{false, false}, {false, false, false, true}},        // three skipped
      {{false, false, true}, {true, true}},                 // one within the budget: back at once
  };
  for (const Case& c : cases) {
    SpinBackoff backoff;
    for (bool within : c.waits) backoff.waited(within);
    for (std::size_t i = 0; i < c.next_polls.size(); ++i)
      EXPECT_EQ(backoff.should_poll(), c.next_polls[i]) << "wait " << i << " after " << c.waits.size();
  }
  SpinBackoff capped;  // the skips stop growing at 63
  for (int i = 0; i < 20; ++i) capped.waited(false);
  int skipped = 0;
  while (!capped.should_poll()) ++skipped;
  EXPECT_EQ(skipped, 63);
}

}  // namespace
}  // namespace wt::runtime
