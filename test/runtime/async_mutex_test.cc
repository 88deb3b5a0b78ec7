#include "runtime/async_mutex.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "pool.h"
#include "runtime/runtime.h"

namespace wt::runtime {
namespace {

using test::Event;
using test::Pool;
using test::Sentinel;
using Guard = AsyncMutex::Guard;

// Waiters start one after another, each from a handler on the pool (so from varying threads), and
// are served on varying threads; each releases the lock from yet another handler. The order of
// service must be the order of arrival.
TEST(AsyncMutex, ServesWaitersInArrivalOrderAcrossThreads) {
  constexpr int kWaiters = 200;
  AsyncMutex m;
  auto holder = m.try_lock();
  ASSERT_TRUE(holder);

  std::mutex record_mutex;
  std::vector<int> order;
  std::atomic<int> inside{0};
  Event queued, served;
  std::function<void(int)> start_waiter;
  Pool pool(4);  // last: stopped and joined before the state its handlers touch goes
  start_waiter = [&](int i) {
    if (i == kWaiters) return queued.set();
    m.async_lock(asio::bind_executor(pool.executor(), [&, i](std::error_code ec, Guard g) {
      EXPECT_FALSE(ec);
      EXPECT_TRUE(g);
      EXPECT_EQ(inside.fetch_add(1), 0) << "two owners at once";
      {
        std::lock_guard lock(record_mutex);
        order.push_back(i);
        if (order.size() == kWaiters) served.set();
      }
      asio::post(pool.executor(), [&inside, g = std::move(g)]() mutable {
        inside.fetch_sub(1);
        g.unlock();
      });
    }));
    asio::post(pool.executor(), [&start_waiter, i] { start_waiter(i + 1); });
  };
  asio::post(pool.executor(), [&] { start_waiter(0); });
  queued.wait();
  EXPECT_EQ(m.waiting(), static_cast<std::size_t>(kWaiters));

  holder.reset();
  served.wait();
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

// Many coroutines on many threads contend; each suspends while it holds the lock. The counter is a
// plain int: the sanitizer sees a race if the hand-over does not order the owners.
TEST(AsyncMutex, ExcludesCoroutinesOnManyThreads) {
  constexpr int kTasks = 16, kRounds = 200;
  AsyncMutex m;
  int counter = 0, inside = 0;
  std::atomic<int> finished{0};
  Event done;
  Pool pool(4);  // last: stopped and joined before the state its handlers touch goes
  for (int t = 0; t < kTasks; ++t) {
    asio::co_spawn(
        pool.executor(),
        [&]() -> asio::awaitable<void> {
          for (int r = 0; r < kRounds; ++r) {
            auto g = co_await m.lock();
            EXPECT_EQ(inside++, 0);
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            ++counter;
            --inside;
          }
          if (finished.fetch_add(1) + 1 == kTasks) done.set();
        },
        asio::detached);
  }
  done.wait();
  EXPECT_EQ(counter, kTasks * kRounds);
  EXPECT_TRUE(m.try_lock());
}

// Completions run only on their executor (here a context that the test runs by hand), never inside
// lock or unlock; the lock handed to a waiter is not available to try_lock in between.
TEST(AsyncMutex, HandsOverWithoutInlineResumeOrBarging) {
  AsyncMutex m;
  asio::io_context idle;
  std::optional<Guard> first, second;
  auto keep = [](std::optional<Guard>& slot) {
    return [&slot](std::error_code ec, Guard g) {
      EXPECT_FALSE(ec);
      slot.emplace(std::move(g));
    };
  };

  m.async_lock(asio::bind_executor(idle, keep(first)));
  EXPECT_FALSE(first) << "uncontended lock completed inline";
  idle.run();
  idle.restart();
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  EXPECT_FALSE(m.try_lock());

  m.async_lock(asio::bind_executor(idle, keep(second)));
  EXPECT_EQ(m.waiting(), 1u);
  first.reset();
  EXPECT_FALSE(second) << "waiter resumed inline inside unlock";
  EXPECT_EQ(m.waiting(), 0u);
  EXPECT_FALSE(m.try_lock()) << "try_lock barged past the waiter the lock was handed to";
  idle.run();
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second);
  EXPECT_FALSE(m.try_lock());
  second.reset();
  auto again = m.try_lock();
  EXPECT_TRUE(again);
}

TEST(AsyncMutex, AbandonedWaitInAwaitableOrLeavesTheQueue) {
  using namespace asio::experimental::awaitable_operators;
  AsyncMutex m;
  auto holder = m.try_lock();
  Event done;
  std::size_t winner = 99;
  Pool pool(4);  // last: stopped and joined before the state its handlers touch goes
  asio::co_spawn(
      pool.executor(),
      [&]() -> asio::awaitable<void> {
        auto r = co_await (m.lock() || sleep_until(Clock::now()));
        winner = r.index();
        done.set();
      },
      asio::detached);
  done.wait();
  EXPECT_EQ(winner, 1u);
  EXPECT_EQ(m.waiting(), 0u);
  holder.reset();
  EXPECT_TRUE(m.try_lock()) << "the abandoned waiter kept the lock";
}

// A waiter (W) cancelled through its slot, with a follower (F) queued behind it, cancelled either
// while it still waits or after the lock was already handed to it.
TEST(AsyncMutex, CancelledWaiterNeverLosesTheLock) {
  struct Case {
    const char* name;
    bool handed_over_first;
    std::error_code w_result;
    bool w_gets_guard;
  };
  const Case cases[] = {
      {"cancelled while waiting", false, asio::error::operation_aborted, false},
      {"cancelled after hand-over", true, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsyncMutex m;
    asio::io_context idle;
    asio::cancellation_signal signal;
    auto holder = m.try_lock();
    std::optional<std::pair<std::error_code, Guard>> w, f;
    m.async_lock(asio::bind_cancellation_slot(
        signal.slot(), asio::bind_executor(idle, [&](std::error_code ec, Guard g) { w.emplace(ec, std::move(g)); })));
    m.async_lock(asio::bind_executor(idle, [&](std::error_code ec, Guard g) { f.emplace(ec, std::move(g)); }));
    ASSERT_EQ(m.waiting(), 2u);

    if (c.handed_over_first) holder.reset();
    signal.emit(asio::cancellation_type::terminal);
    holder.reset();
    idle.poll();  // poll, not run: a queued follower keeps the context busy
    ASSERT_TRUE(w);
    EXPECT_EQ(w->first, c.w_result);
    EXPECT_EQ(static_cast<bool>(w->second), c.w_gets_guard);
    w.reset();  // drops W's guard, if it got one
    idle.restart();
    idle.poll();
    ASSERT_TRUE(f) << "the follower never got the lock";
    EXPECT_FALSE(f->first);
    EXPECT_TRUE(f->second);
    f.reset();
    EXPECT_TRUE(m.try_lock());
  }
}

// A task parked in the queue dies with its execution context; so does a lock handed to a task whose
// resumption was still queued on a context being destroyed.
TEST(AsyncMutex, DestroyedContextDropsItsWaitersAndReleasesTheirLocks) {
  AsyncMutex m;
  auto holder = m.try_lock();
  Event frame_gone;
  {
    asio::io_context ctx;
    asio::co_spawn(
        ctx,
        [&m, s = Sentinel(frame_gone)]() -> asio::awaitable<void> {
          auto g = co_await m.lock();
          ADD_FAILURE() << "resumed although its context was destroyed";
        },
        asio::detached);
    ctx.poll();
    EXPECT_EQ(m.waiting(), 1u);
  }
  EXPECT_TRUE(frame_gone.is_set());
  EXPECT_EQ(m.waiting(), 0u);

  {
    asio::io_context ctx;
    asio::co_spawn(
        ctx,
        [&m]() -> asio::awaitable<void> {
          auto g = co_await m.lock();
          ADD_FAILURE() << "resumed although its context was destroyed";
        },
        asio::detached);
    ctx.poll();
    ASSERT_EQ(m.waiting(), 1u);
    holder.reset();  // handed to the task; its resumption is queued on ctx and never runs
    EXPECT_FALSE(m.try_lock());
  }
  EXPECT_TRUE(m.try_lock()) << "the lock died with the context";
}

TEST(AsyncMutex, DestroyedMutexAbortsItsWaiters) {
  asio::io_context idle;
  std::optional<std::error_code> result;
  {
    std::optional<Guard> outliving;  // a Guard may outlive its mutex
    AsyncMutex m;
    outliving = m.try_lock();
    m.async_lock(asio::bind_executor(idle, [&](std::error_code ec, Guard g) {
      result = ec;
      EXPECT_FALSE(g);
    }));
  }
  idle.run();
  EXPECT_EQ(result, asio::error::operation_aborted);
}

}  // namespace
}  // namespace wt::runtime
