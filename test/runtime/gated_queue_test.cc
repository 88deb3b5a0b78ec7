// The gated queue over a source the test feeds by hand and tasks that take one step through the
// gate (or wait for a latch), on a context the test polls itself; then many calls on threads.
#include "runtime/gated_queue.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "pool.h"

namespace wt::runtime {
namespace {

using Queue = GatedQueue<int, int, std::string>;
using Out = Result<int, std::string>;

bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

// Waits on `list` until `ready()`; false when cancelled. Never throws for the cancellation.
asio::awaitable<bool> wait_until(WaiterList& list, std::function<bool()> ready) {
  for (;;) {
    auto ticket = list.enroll();
    if (ready()) co_return true;
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return false;
    auto wait = list.async_wait(ticket, asio::experimental::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(wait);
    if (ec) co_return false;
  }
}

// Numbers (or failures) fed by the test; a pull takes the next one, and a cancelled pull fails
// with "cancelled" having taken nothing.
struct Source {
  std::mutex mutex;
  std::deque<Out> items;  // guarded by mutex
  int taken = 0;          // guarded by mutex
  int cancelled = 0;      // guarded by mutex
  WaiterList fed;

  void feed(Out item) {
    {
      std::lock_guard lock(mutex);
      items.push_back(std::move(item));
    }
    fed.wake_all();
  }
  int count(int Source::*field) {
    std::lock_guard lock(mutex);
    return this->*field;
  }
  std::size_t left() {
    std::lock_guard lock(mutex);
    return items.size();
  }

  asio::awaitable<Out> next() {
    std::optional<Out> item;
    auto take = [&] {
      std::lock_guard lock(mutex);
      if (items.empty()) return false;
      item.emplace(std::move(items.front()));
      items.pop_front();
      ++taken;
      return true;
    };
    if (co_await wait_until(fed, take)) co_return std::move(*item);
    std::lock_guard lock(mutex);
    ++cancelled;
    co_return Err(std::string("cancelled"));
  }
};

// The tasks: n becomes 10 n after one step through the gate; a number in `slow` first waits for
// release(); a negative number becomes nothing. Each logs how it ended.
struct Maker {
  std::mutex mutex;
  std::set<int> slow;
  bool released = false;  // guarded by mutex
  std::vector<std::string> log;  // guarded by mutex
  WaiterList latch;

  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    latch.wake_all();
  }
  void note(std::string line) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    return log;
  }

  asio::awaitable<std::optional<int>> make(int n) {
    co_await asio::post(asio::use_awaitable);
    if (slow.count(n)) {
      auto open = [this] {
        std::lock_guard lock(mutex);
        return released;
      };
      if (!co_await wait_until(latch, open)) {
        note("cancelled " + std::to_string(n));
        co_return std::nullopt;
      }
    }
    note("made " + std::to_string(n));
    if (n < 0) co_return std::nullopt;
    co_return 10 * n;
  }
};

// Pulls whenever nothing is ready and hands out items; the failure once pulling ended.
std::optional<Out> poll(Queue::Pass& pass) {
  if (const std::string* failure = pass.failed()) return Out(Err(*failure));
  pass.pull();
  if (auto item = pass.take()) return Out(*item);
  return std::nullopt;
}

std::string text(const std::optional<Out>& out) {
  if (!out) return "none";
  return *out ? std::to_string(**out) : "failed:" + out->error();
}

// One call of next(), cancellable by the test.
struct Call {
  asio::cancellation_signal cancel;
  bool done = false;
  std::exception_ptr thrown;
  std::optional<Out> out;

  std::string result() const { return done ? text(out) : "waiting"; }
};

struct GatedQueueTest : ::testing::Test {
  asio::io_context ctx;
  Source source;
  Maker maker;
  std::deque<Call> calls;  // stable addresses: handlers point at them
  std::shared_ptr<Queue> queue = make_queue(OnDrain::Finish);

  std::shared_ptr<Queue> make_queue(OnDrain on_drain) {
    return Queue::create(
        ctx.get_executor(), on_drain, [this] { return source.next(); }, [this](int n) { return maker.make(n); });
  }

  // Runs everything ready, to quiescence.
  void run() {
    ctx.restart();
    ctx.poll();
  }

  Call& start() {
    Call& call = calls.emplace_back();
    auto done = [&call](std::exception_ptr e, std::optional<Out> r) {
      call.done = true;
      call.thrown = e;
      call.out = std::move(r);
    };
    asio::co_spawn(ctx, queue->next<Out>(poll), asio::bind_cancellation_slot(call.cancel.slot(), std::move(done)));
    return call;
  }
  // A call run until it ends.
  std::string call() {
    Call& c = start();
    run();
    return c.result();
  }
  void cancel(Call& call) {
    if (!call.done) call.cancel.emit(asio::cancellation_type::terminal);
  }

  void TearDown() override {
    for (Call& c : calls) cancel(c);
    maker.release();
    queue->drain();
    run();
    for (Call& c : calls) EXPECT_FALSE(c.thrown) << "a call threw";
  }
};

TEST_F(GatedQueueTest, HandsItemsOutInOrder) {
  source.feed(1);
  source.feed(2);
  EXPECT_EQ(call(), "10");
  EXPECT_EQ(call(), "20");
  Call& waiting = start();
  run();
  EXPECT_EQ(waiting.result(), "waiting");
  source.feed(-1);  // made into nothing: the call waits on
  source.feed(3);
  run();
  EXPECT_EQ(waiting.result(), "30");
  EXPECT_EQ(maker.lines(), (std::vector<std::string>{"made 1", "made 2", "made -1", "made 3"}));
}

TEST_F(GatedQueueTest, NothingIsPulledWhileNobodyWaits) {
  source.feed(1);
  run();
  EXPECT_EQ(source.count(&Source::taken), 0);
  EXPECT_EQ(call(), "10");
  // The call's passes started one more pull: paused at the gate or given up in the source when
  // the call left, it takes nothing.
  source.feed(2);
  run();
  EXPECT_EQ(source.count(&Source::taken), 1);
  EXPECT_EQ(call(), "20");
}

TEST_F(GatedQueueTest, TasksPauseWhileNobodyWaitsAndResumeWithTheNextCall) {
  maker.slow = {1};
  source.feed(1);
  source.feed(2);
  EXPECT_EQ(call(), "20");  // the slow task does not hold back a later one
  maker.release();
  run();
  EXPECT_TRUE(maker.lines() == std::vector<std::string>{"made 2"}) << "the task went on with nobody waiting";
  EXPECT_EQ(call(), "10");
  EXPECT_EQ(maker.lines(), (std::vector<std::string>{"made 2", "made 1"}));
}

TEST_F(GatedQueueTest, WaitersGetOneItemEach) {
  Call& a = start();
  Call& b = start();
  run();
  source.feed(1);
  run();
  EXPECT_EQ(a.done + b.done, 1);
  source.feed(2);
  run();
  EXPECT_EQ(std::set<std::string>({a.result(), b.result()}), (std::set<std::string>{"10", "20"}));
}

TEST_F(GatedQueueTest, FailureReachesEveryWaiterAndStays) {
  for (int i = 0; i < 3; ++i) start();
  run();
  source.feed(Err(std::string("gone")));
  source.feed(1);  // never pulled: pulling ended
  run();
  for (const Call& c : calls) EXPECT_EQ(c.result(), "failed:gone");
  EXPECT_EQ(call(), "failed:gone");
  EXPECT_EQ(source.count(&Source::taken), 1);
}

// A call cancelled at some point of an item's way ends with none, and the item goes to the next
// call: nothing is lost.
struct CancelCase {
  const char* name;
  bool slow;  // the item's task waits for the latch
  std::function<void(GatedQueueTest&, Call&)> feed_and_cancel;
};

class CancelledCall : public GatedQueueTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledCall, TakesNothingAndLosesNothing) {
  if (GetParam().slow) maker.slow = {1};
  Call& a = start();
  run();
  GetParam().feed_and_cancel(*this, a);
  run();
  EXPECT_EQ(a.result(), "none");
  EXPECT_FALSE(a.thrown);
  maker.release();
  EXPECT_EQ(call(), "10");
  EXPECT_EQ(source.left(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CancelledCall,
    ::testing::Values(
        CancelCase{"WithNothingOnItsWay", false,
                   [](GatedQueueTest& t, Call& a) {
                     t.cancel(a);
                     t.run();
                     t.source.feed(1);
                   }},
        // The source has woken the pull, which has not run yet.
        CancelCase{"WhileThePullIsWoken", false,
                   [](GatedQueueTest& t, Call& a) {
                     t.source.feed(1);
                     t.cancel(a);
                   }},
        CancelCase{"WhileTheItemsTaskRuns", true,
                   [](GatedQueueTest& t, Call& a) {
                     t.source.feed(1);
                     t.run();
                     t.cancel(a);
                   }},
        // The item is queued and the call's wake-up posted, not yet run.
        CancelCase{"WhileItsWakeUpIsOnItsWay", false,
                   [](GatedQueueTest& t, Call& a) {
                     t.source.feed(1);
                     t.ctx.restart();
                     while (t.queue->ready() == 0 && t.ctx.run_one() > 0) {
                     }
                     ASSERT_EQ(t.queue->ready(), 1u);
                     t.cancel(a);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// drain(): the pull waiting in the source is given up, and the tasks held at the gate go on, to
// their end or cancelled; a call still waiting takes the pull up again and gives it up when it
// leaves. Then nothing keeps the queue alive.
class Drain : public GatedQueueTest, public ::testing::WithParamInterface<OnDrain> {};

TEST_P(Drain, WindsDownAndFreesTheQueue) {
  const bool cancels = GetParam() == OnDrain::Cancel;
  queue = make_queue(GetParam());
  maker.slow = {1};
  Call& a = start();
  run();
  source.feed(1);
  run();  // the task waits for the latch, a new pull waits in the source
  EXPECT_EQ(source.count(&Source::cancelled), 0);
  queue->drain();
  run();
  EXPECT_EQ(source.count(&Source::cancelled), 1);
  EXPECT_EQ(maker.lines(), cancels ? std::vector<std::string>{"cancelled 1"} : std::vector<std::string>{});
  maker.release();
  run();
  EXPECT_EQ(a.result(), cancels ? "waiting" : "10");
  cancel(a);
  run();
  EXPECT_EQ(source.count(&Source::cancelled), 2);
  std::weak_ptr<Queue> weak = queue;
  queue = make_queue(OnDrain::Finish);
  EXPECT_TRUE(weak.expired());
}

INSTANTIATE_TEST_SUITE_P(Cases, Drain, ::testing::Values(OnDrain::Finish, OnDrain::Cancel),
                         [](const auto& info) {
                           return std::string(info.param == OnDrain::Cancel ? "Cancel" : "Finish");
                         });

// The owner drains right after a call's last pass started a pull, before that pull began (here
// from inside the pass; another thread can do it at that moment): the pull, beginning after the
// drain with nobody waiting, gives up at once instead of waiting in the source for good, which
// would keep the queue, and what its source functions hold, alive.
TEST_F(GatedQueueTest, DrainBeforeAPullBeganFreesTheQueue) {
  auto pull_drain_and_leave = [this](Queue::Pass& pass) -> std::optional<Out> {
    pass.pull();
    queue->drain();
    return Out(Err(std::string("left")));
  };
  Call& a = calls.emplace_back();
  asio::co_spawn(ctx, queue->next<Out>(pull_drain_and_leave), [&a](std::exception_ptr, std::optional<Out> out) {
    a.done = true;
    a.out = std::move(out);
  });
  run();
  EXPECT_EQ(a.result(), "failed:left");
  EXPECT_EQ(source.fed.waiting(), 0u);
  std::weak_ptr<Queue> weak = queue;
  queue = make_queue(OnDrain::Finish);
  EXPECT_TRUE(weak.expired());
}

// Tasks placed on an executor of their own (a connection's worker, for the server's handshakes):
// they run there, still only while a call waits, and a drain that cancels them does so there.
asio::awaitable<std::optional<int>> make_noting_where(Maker& maker, asio::io_context& where, std::vector<bool>& ran,
                                                      int n) {
  ran.push_back(where.get_executor().running_in_this_thread());
  auto made = maker.make(n);
  co_return co_await std::move(made);
}

struct PlacedTasks : GatedQueueTest {
  asio::io_context elsewhere;
  std::vector<bool> ran_elsewhere;

  std::shared_ptr<Queue> make_placed(OnDrain on_drain) {
    return Queue::create(
        ctx.get_executor(), on_drain, [this] { return source.next(); },
        [this](int n) { return make_noting_where(maker, elsewhere, ran_elsewhere, n); },
        [this](const int&) { return asio::any_io_executor(elsewhere.get_executor()); });
  }
  void run_both() {
    for (int i = 0; i < 8; ++i) {
      run();
      elsewhere.restart();
      elsewhere.poll();
    }
  }
  std::string call_both() {
    Call& c = start();
    run_both();
    return c.result();
  }
  void TearDown() override {
    for (Call& c : calls) cancel(c);
    maker.release();
    queue->drain();
    run_both();
    GatedQueueTest::TearDown();
  }
};

TEST_F(PlacedTasks, RunOnTheirExecutorOnlyWhileACallWaits) {
  queue = make_placed(OnDrain::Finish);
  maker.slow = {1};
  source.feed(1);
  source.feed(2);
  EXPECT_EQ(call_both(), "20");
  maker.release();
  run_both();
  EXPECT_EQ(maker.lines(), std::vector<std::string>{"made 2"}) << "the task went on with nobody waiting";
  EXPECT_EQ(call_both(), "10");
  EXPECT_EQ(ran_elsewhere, (std::vector<bool>{true, true}));
}

TEST_F(PlacedTasks, ADrainCancelsThemOnTheirExecutor) {
  queue = make_placed(OnDrain::Cancel);
  maker.slow = {3};
  source.feed(3);
  Call& waiting = start();
  run_both();
  EXPECT_EQ(waiting.result(), "waiting");
  cancel(waiting);
  queue->drain();
  run_both();
  EXPECT_EQ(maker.lines(), std::vector<std::string>{"cancelled 3"});
}

// Many calls on many threads, some cancelled along the way: every item reaches exactly one call.
TEST(GatedQueue, ConcurrentCallsLoseNothing) {
  constexpr int kItems = 300;
  constexpr int kCallers = 6;
  Source source;
  Maker maker;
  std::mutex mutex;
  std::multiset<int> got;  // guarded by mutex
  bool stopping = false;   // guarded by mutex
  int stopped = 0;         // guarded by mutex
  test::Event all_got, all_stopped;
  test::Pool pool(4);
  auto queue = Queue::create(
      pool.executor(), OnDrain::Finish, [&] { return source.next(); }, [&](int n) { return maker.make(n); });

  // Each caller calls again and again on a strand of its own, where its cancellations are emitted.
  struct Caller {
    explicit Caller(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}
    asio::strand<asio::io_context::executor_type> strand;
    asio::cancellation_signal cancel;  // on the strand
    bool waiting = false;              // on the strand
  };
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < kCallers; ++i) callers.push_back(std::make_unique<Caller>(asio::make_strand(pool.executor())));
  std::function<void(Caller&)> call = [&](Caller& c) {
    c.waiting = true;
    auto done = [&](std::exception_ptr e, std::optional<Out> out) {
      c.waiting = false;
      EXPECT_FALSE(e);
      std::lock_guard lock(mutex);
      if (out && *out) {
        got.insert(**out);
        if (got.size() == kItems) all_got.set();
      }
      if (!stopping) {
        asio::post(c.strand, [&] { call(c); });
      } else if (++stopped == kCallers) {
        all_stopped.set();
      }
    };
    asio::co_spawn(c.strand, queue->next<Out>(poll),
                   asio::bind_cancellation_slot(c.cancel.slot(), asio::bind_executor(c.strand, std::move(done))));
  };
  auto cancel = [](Caller& c) {
    asio::post(c.strand, [&c] {
      if (c.waiting) c.cancel.emit(asio::cancellation_type::terminal);
    });
  };
  for (auto& c : callers) asio::post(c->strand, [&, c = c.get()] { call(*c); });
  for (int i = 1; i <= kItems; ++i) {
    source.feed(i);
    cancel(*callers[i % kCallers]);
  }
  all_got.wait();
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  for (auto& c : callers) cancel(*c);
  all_stopped.wait();
  std::multiset<int> expected;
  for (int i = 1; i <= kItems; ++i) expected.insert(10 * i);
  EXPECT_EQ(got, expected);
  queue->drain();
}

}  // namespace
}  // namespace wt::runtime
