#include "runtime/waiter_list.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "pool.h"
#include "runtime/runtime.h"

namespace wt::runtime {
namespace {

using test::Event;
using test::Pool;
using test::Sentinel;

// A wait whose handler runs on a context that the test polls by hand, so that "woken" and "not yet
// woken" are both observable.
struct Probe {
  std::optional<std::error_code> result;
  void start(WaiterList& list, asio::io_context& ctx, WaiterList::Ticket t) {
    list.async_wait(t, asio::bind_executor(ctx, [this](std::error_code ec) { result = ec; }));
  }
};

TEST(WaiterList, WakeAllWakesEveryTaskOnEveryThread) {
  constexpr int kTasks = 32;
  WaiterList list;
  std::atomic<int> woken{0};
  Event all_woken;
  Pool pool(4);  // last: stopped and joined before the state its handlers touch goes
  // Tickets taken here, before the wake-up: the tasks may start waiting before or after it.
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        pool.executor(),
        [&, t = list.enroll()]() -> asio::awaitable<void> {
          co_await list.wait(t);
          if (woken.fetch_add(1) + 1 == kTasks) all_woken.set();
        },
        asio::detached);
  }
  list.wake_all();
  all_woken.wait();
  EXPECT_EQ(list.waiting(), 0u);
}

TEST(WaiterList, WakeUpCountsOnlyForTicketsTakenBeforeIt) {
  WaiterList list;
  asio::io_context ctx;
  Probe before, after;
  auto t_before = list.enroll();
  list.wake_all();
  before.start(list, ctx, t_before);  // woken although it starts waiting after the wake-up
  after.start(list, ctx, list.enroll());
  EXPECT_FALSE(before.result) << "completed inline";
  ctx.poll();
  EXPECT_EQ(before.result, std::error_code());
  EXPECT_FALSE(after.result);
  EXPECT_EQ(list.waiting(), 1u);

  list.wake_all();
  EXPECT_FALSE(after.result) << "woken inline inside wake_all";
  ctx.restart();
  ctx.poll();
  EXPECT_EQ(after.result, std::error_code());
}

// Holds: each case takes some holds, lets wake-ups arrive, then ends the holds one by one. A waiter
// enrolled before the holds and one enrolled during them must be woken exactly when the last hold
// ends if some wake-up arrived meanwhile; a waiter enrolled after the end is never woken by it.
TEST(WaiterList, HoldDefersWakeUpsUntilTheLastHoldEnds) {
  struct Case {
    const char* name;
    int holds;
    int wakes_during;
    bool woken_at_end;
  };
  const Case cases[] = {
      {"one hold, one wake-up", 1, 1, true},
      {"one hold, wake-ups coalesce", 1, 3, true},
      {"two holds", 2, 1, true},
      {"no wake-up during the hold", 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaiterList list;
    asio::io_context ctx;
    Probe early, during, late;
    early.start(list, ctx, list.enroll());
    std::vector<WaiterList::Hold> holds;
    for (int i = 0; i < c.holds; ++i) holds.push_back(list.hold());
    during.start(list, ctx, list.enroll());
    for (int i = 0; i < c.wakes_during; ++i) list.wake_all();
    while (!holds.empty()) {
      ctx.restart();
      ctx.poll();
      EXPECT_FALSE(early.result) << "woken while held";
      EXPECT_FALSE(during.result) << "woken while held";
      holds.pop_back();
    }
    late.start(list, ctx, list.enroll());
    ctx.restart();
    ctx.poll();
    EXPECT_EQ(early.result.has_value(), c.woken_at_end);
    EXPECT_EQ(during.result.has_value(), c.woken_at_end);
    EXPECT_FALSE(late.result) << "one deferred wake-up was delivered twice";
    list.wake_all();  // lets the remaining waiters go before the context is destroyed
    ctx.restart();
    ctx.poll();
  }
}

TEST(WaiterList, AbandonedWaitLeavesTheList) {
  using namespace asio::experimental::awaitable_operators;
  WaiterList list;
  Event done;
  std::size_t winner = 99;
  Pool pool(4);  // last: stopped and joined before the state its handlers touch goes
  asio::co_spawn(
      pool.executor(),
      [&]() -> asio::awaitable<void> {
        auto r = co_await (list.wait() || sleep_until(Clock::now()));
        winner = r.index();
        done.set();
      },
      asio::detached);
  done.wait();
  EXPECT_EQ(winner, 1u);
  EXPECT_EQ(list.waiting(), 0u);

  // Through a slot directly: cancelled once, a later wake-up does not complete it again.
  asio::io_context ctx;
  asio::cancellation_signal signal;
  int calls = 0;
  std::error_code got;
  list.async_wait(list.enroll(), asio::bind_cancellation_slot(signal.slot(), asio::bind_executor(ctx, [&](std::error_code ec) {
                                                                ++calls;
                                                                got = ec;
                                                              })));
  signal.emit(asio::cancellation_type::terminal);
  EXPECT_EQ(list.waiting(), 0u);
  list.wake_all();
  ctx.poll();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, asio::error::operation_aborted);
}

TEST(WaiterList, DestroyedContextDropsItsWaiters) {
  WaiterList list;
  Event frame_gone;
  {
    asio::io_context ctx;
    asio::co_spawn(
        ctx,
        [&list, s = Sentinel(frame_gone)]() -> asio::awaitable<void> {
          co_await list.wait();
          ADD_FAILURE() << "resumed although its context was destroyed";
        },
        asio::detached);
    ctx.poll();
    EXPECT_EQ(list.waiting(), 1u);
  }
  EXPECT_TRUE(frame_gone.is_set());
  EXPECT_EQ(list.waiting(), 0u);
  list.wake_all();
}

// The accept pattern: consumers enroll, look for work under a hold, and wait; producers on other
// threads add work and wake the list, sometimes under holds of their own. No wake-up may be lost:
// every consumer must see all the work.
TEST(WaiterList, NoWakeUpIsLostUnderConcurrentHoldsAndWakes) {
  constexpr int kConsumers = 8, kProducers = 4, kItemsEach = 300;
  WaiterList list;
  std::mutex mutex;
  int items = 0;  // guarded by mutex
  std::atomic<int> finished{0};
  Event done;
  Pool pool(4);  // last: stopped and joined before the state its handlers touch goes
  for (int c = 0; c < kConsumers; ++c) {
    asio::co_spawn(
        pool.executor(),
        [&]() -> asio::awaitable<void> {
          for (;;) {
            auto ticket = list.enroll();
            {
              auto hold = list.hold();
              std::lock_guard lock(mutex);
              if (items == kProducers * kItemsEach) break;
            }
            co_await list.wait(ticket);
          }
          if (finished.fetch_add(1) + 1 == kConsumers) done.set();
        },
        asio::detached);
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kItemsEach; ++i) {
        std::optional<WaiterList::Hold> hold;
        if ((i + p) % 3 == 0) hold = list.hold();
        {
          std::lock_guard lock(mutex);
          ++items;
        }
        list.wake_all();
      }
    });
  }
  for (auto& t : producers) t.join();
  done.wait();
  EXPECT_EQ(list.waiting(), 0u);
}

}  // namespace
}  // namespace wt::runtime
