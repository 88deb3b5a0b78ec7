#include "runtime/runtime.h"

#include <sched.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "pool.h"
#include "runtime/waiter_list.h"

// These tests start and stop the process-wide runtime; each one leaves it stopped. None calls
// current(), which would keep it running for the rest of the process (its test runs in a child).

namespace wt::runtime {
namespace {

using test::Event;
using test::Sentinel;

TEST(Runtime, SpawnRunsTasksOnWorkersThatAreInsideTheRuntime) {
  Handle rt = acquire();
  ASSERT_TRUE(rt);
  EXPECT_GE(rt.threads(), 2u);
  EXPECT_EQ(acquire(), rt) << "a second acquire joins the running runtime";

  std::promise<std::pair<bool, bool>> seen;
  const Executor ex = rt.executor();
  spawn(ex, [&]() -> asio::awaitable<void> {
    auto here = reachable();
    seen.set_value({here.has_value(), here && *here == ex});
    co_return;
  });
  auto [entered, same] = seen.get_future().get();
  EXPECT_TRUE(entered);
  EXPECT_TRUE(same);

  std::promise<std::string> value;
  spawn(
      rt.executor(), []() -> asio::awaitable<std::string> { co_return "done"; },
      [&](std::exception_ptr e, std::optional<std::string> v) { value.set_value(e ? "threw" : v.value_or("empty")); });
  EXPECT_EQ(value.get_future().get(), "done");

  // A throwing task reaches on_done as an exception; without on_done it is dropped, and the
  // workers go on serving.
  std::promise<std::string> failure;
  spawn(
      rt.executor(), []() -> asio::awaitable<void> { throw std::runtime_error("boom"); co_return; },
      [&](std::exception_ptr e) {
        try {
          if (e) std::rethrow_exception(e);
          failure.set_value("no exception");
        } catch (const std::exception& x) {
          failure.set_value(x.what());
        }
      });
  EXPECT_EQ(failure.get_future().get(), "boom");
  for (unsigned i = 0; i < 2 * rt.threads(); ++i) {
    spawn(rt.executor(), []() -> asio::awaitable<void> { throw std::runtime_error("dropped"); co_return; });
  }
  std::promise<void> still_serving;
  spawn(rt.executor(), [&]() -> asio::awaitable<void> { still_serving.set_value(); co_return; });
  still_serving.get_future().get();

  const auto threads = static_cast<unsigned>(rt.threads());
  auto report = rt.release();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->joined, threads);
  EXPECT_EQ(report->detached, 0u);
}

// Restricted by taskset or a container's cpuset, the process gets as many workers as cores it may
// run on, not as many as the machine has.
TEST(Runtime, StartsOneWorkerPerCoreTheProcessMayRunOn) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 4) GTEST_SKIP() << "needs at least 4 usable cores";
  cpu_set_t three;
  CPU_ZERO(&three);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 3; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &three);
      ++taken;
    }
  }
  // The calling thread's mask is what the workers it starts inherit.
  ASSERT_EQ(sched_setaffinity(0, sizeof three, &three), 0);
  Handle rt = acquire();
  const auto threads = rt.threads();
  EXPECT_TRUE(rt.release());
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(threads, 3u);
}

// Each context has one worker: what runs on one executor stays on one thread, and spread() walks
// the contexts so that n = 0 .. threads-1 reach every worker once.
TEST(Runtime, EachContextRunsOnOneWorkerAndSpreadReachesThemAll) {
  Handle rt = acquire();
  const auto threads = static_cast<unsigned>(rt.threads());
  auto thread_of = [](const Executor& ex) {
    std::promise<std::thread::id> id;
    asio::post(ex, [&] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
  };
  const Executor first = rt.executor();
  const auto home = thread_of(first);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(thread_of(first), home);

  std::set<std::thread::id> reached;
  for (unsigned n = 0; n < threads; ++n) reached.insert(thread_of(spread(first, n)));
  EXPECT_EQ(reached.size(), threads);
  EXPECT_EQ(thread_of(spread(first, threads)), home) << "wraps around";

  asio::io_context foreign;
  EXPECT_EQ(spread(foreign.get_executor(), 3), Executor(foreign.get_executor()));
  EXPECT_TRUE(rt.release());
}

TEST(Runtime, LastReleaseShutsDownAndDropsTasksBlockedInWaits) {
  Handle rt = acquire();
  const auto threads = static_cast<unsigned>(rt.threads());
  Handle copy = rt;
  WaiterList never_woken;
  Event list_waiter_gone, timer_waiter_gone;
  std::promise<void> parked;
  asio::co_spawn(
      rt.executor(),
      [&, s = Sentinel(list_waiter_gone)]() -> asio::awaitable<void> {
        auto ticket = never_woken.enroll();
        parked.set_value();
        co_await never_woken.wait(ticket);
        ADD_FAILURE() << "resumed after shutdown";
      },
      asio::detached);
  spawn(rt.executor(), [s = Sentinel(timer_waiter_gone)]() -> asio::awaitable<void> {
    co_await sleep_for(std::chrono::hours(1));
    ADD_FAILURE() << "resumed after shutdown";
  });
  parked.get_future().get();

  EXPECT_FALSE(rt.release()) << "a copy is still alive";
  auto report = copy.release();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->joined, threads);
  EXPECT_EQ(report->detached, 0u);
  // The io_context goes with the last reference, and the suspended tasks with it.
  list_waiter_gone.wait();
  timer_waiter_gone.wait();
  EXPECT_EQ(never_woken.waiting(), 0u);

  Handle fresh = acquire();
  std::promise<void> ran;
  spawn(fresh.executor(), [&]() -> asio::awaitable<void> { ran.set_value(); co_return; });
  ran.get_future().get();
  EXPECT_TRUE(fresh.release());
}

// A worker stuck inside a handler is detached after the limit; it finishes later on its own and
// the io_context is freed when it lets go.
TEST(Runtime, ShutdownDetachesAWorkerThatIsStillBusy) {
  Handle rt = acquire();
  const auto threads = static_cast<unsigned>(rt.threads());
  std::weak_ptr<asio::io_context> context = rt.anchor();
  std::promise<void> entered, unblock;
  auto unblocked = unblock.get_future();
  Event context_gone;
  asio::post(rt.executor(), [&, ex = rt.executor()] {
    entered.set_value();
    unblocked.wait();
    // Queued on a stopped context: never runs, destroyed with the context.
    asio::post(ex, [s = Sentinel(context_gone)] { ADD_FAILURE() << "ran after shutdown"; });
  });
  entered.get_future().get();

  auto report = rt.release();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->detached, 1u);
  EXPECT_EQ(report->joined, threads - 1);
  EXPECT_FALSE(context.expired()) << "freed under a detached worker";

  Handle fresh = acquire();  // a new runtime starts while the old worker is still busy
  EXPECT_NE(fresh.anchor(), context.lock());
  unblock.set_value();
  context_gone.wait();
  EXPECT_TRUE(fresh.release());
}

TEST(Runtime, ReleaseOnItsOwnWorkerShutsDownWithoutWaiting) {
  Handle rt = acquire();
  const auto threads = static_cast<unsigned>(rt.threads());
  auto ex = rt.executor();
  std::promise<std::optional<ShutdownReport>> reported;
  Event context_gone;
  // Held across the post: the handler may free the context while asio::post is still returning.
  auto posting = rt.anchor();
  asio::post(ex, [&, rt = std::move(rt), ex]() mutable {
    reported.set_value(rt.release());
    asio::post(ex, [s = Sentinel(context_gone)] { ADD_FAILURE() << "ran after shutdown"; });
  });
  posting.reset();
  auto report = reported.get_future().get();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->detached, threads);
  EXPECT_EQ(report->joined, 0u);
  context_gone.wait();
}

TEST(Runtime, EnterGuardsNest) {
  EXPECT_FALSE(reachable());
  asio::io_context a, b;
  {
    EnterGuard outer(a.get_executor());
    EXPECT_EQ(reachable(), Executor(a.get_executor()));
    {
      EnterGuard inner(b.get_executor());
      EXPECT_EQ(reachable(), Executor(b.get_executor()));
    }
    EXPECT_EQ(reachable(), Executor(a.get_executor()));
    std::thread([] { EXPECT_FALSE(reachable()) << "leaked to another thread"; }).join();
  }
  EXPECT_FALSE(reachable());
}

TEST(Runtime, SleepUntilReportsReachedOrCancelled) {
  std::promise<bool> reached, cancelled;
  asio::cancellation_signal signal;
  test::Pool pool(1);  // one thread: the signal is emitted where the coroutine runs
  asio::co_spawn(pool.executor(), sleep_until(Clock::now()),
                 [&](std::exception_ptr, bool r) { reached.set_value(r); });
  EXPECT_TRUE(reached.get_future().get());

  asio::co_spawn(pool.executor(), sleep_for(std::chrono::hours(1)),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, bool r) { cancelled.set_value(r); }));
  // Emitted on the pool, where the coroutine's slot lives.
  asio::post(pool.executor(), [&] { signal.emit(asio::cancellation_type::terminal); });
  EXPECT_FALSE(cancelled.get_future().get());
}

// current() keeps the runtime for the rest of the process, so it runs in a child process.
TEST(RuntimeDeathTest, CurrentKeepsOneRuntimeForTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Handle a = current();
        Handle b = current();
        if (!(a == b) || !(acquire() == a)) std::exit(1);
        if (a.release() || b.release()) std::exit(2);  // not the last handle: no shutdown
        std::promise<void> ran;
        spawn(current().executor(), [&]() -> asio::awaitable<void> {
          ran.set_value();
          co_return;
        });
        ran.get_future().get();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace wt::runtime
