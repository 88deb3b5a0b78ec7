#include "runtime/gate.h"

#include <sstream>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace wt::runtime {
namespace {

// Each case is a script run on a context the test polls by hand. Its words:
//   post:x   submit a step that logs x      open   one more opener
//   run      run what is ready, then log |  close  one opener less; logs L when it was the last
//   drain    open for good                         ask    logs o while an opener lives, else -
struct Script {
  const char* name;
  const char* words;
  const char* log;
};

class GateScript : public ::testing::TestWithParam<Script> {};

TEST_P(GateScript, LetsWorkPassOnlyWhileOpen) {
  asio::io_context ctx;
  auto gate = Gate::create(ctx.get_executor());
  std::string log;
  std::istringstream words(GetParam().words);
  for (std::string word; words >> word;) {
    if (word.rfind("post:", 0) == 0) {
      asio::post(gate->executor(), [&log, x = word.substr(5)] { log += x; });
    } else if (word == "open") {
      gate->open();
    } else if (word == "close") {
      if (gate->close()) log += "L";
    } else if (word == "ask") {
      log += gate->has_openers() ? "o" : "-";
    } else if (word == "drain") {
      gate->drain();
    } else if (word == "run") {
      ctx.restart();
      ctx.poll();
      log += "|";
    } else {
      FAIL() << "unknown word " << word;
    }
  }
  EXPECT_EQ(log, GetParam().log);
  gate->drain();  // frees what is still held
  ctx.restart();
  ctx.poll();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GateScript,
    ::testing::Values(
        Script{"RunsWhileOpen", "open post:a post:b run", "ab|"},
        Script{"HoldsWhileClosedAndPassesInOrderOnceOpened", "post:a post:b run open run", "|ab|"},
        // Queued on the strand while open, its turn comes after the last opener left.
        Script{"HoldsAStepQueuedBeforeTheLastOpenerLeft", "open post:a close run open run", "L|a|"},
        Script{"ClosesOnlyWhenTheLastOpenerLeaves", "open open close post:a run close post:b run open run",
               "a|L|b|"},
        // Released steps are posted before the step submitted right after the opening.
        Script{"ReleasedStepsGoFirst", "post:a post:b open post:c run", "abc|"},
        Script{"DrainOpensForGood", "post:a drain ask run post:b run open ask close ask run", "-a|b|oL-|"},
        Script{"DrainReleasesAStepHeldOnTheStrand", "open post:a close run drain run", "L|a|"}),
    [](const auto& info) { return std::string(info.param.name); });

// A coroutine run on the gate stops between two of its steps when the gate closes, and goes on
// from there when it opens again.
TEST(Gate, CoroutinePausesBetweenSteps) {
  asio::io_context ctx;
  auto gate = Gate::create(ctx.get_executor());
  std::vector<int> steps;
  gate->open();
  asio::co_spawn(
      gate->executor(),
      [&steps]() -> asio::awaitable<void> {
        for (int i = 1; i <= 3; ++i) {
          steps.push_back(i);
          co_await asio::post(asio::use_awaitable);
        }
      },
      asio::detached);
  while (steps.empty()) ctx.run_one();
  EXPECT_EQ(steps, std::vector<int>{1});
  EXPECT_TRUE(gate->close());
  EXPECT_FALSE(gate->is_open());
  ctx.restart();
  ctx.poll();
  EXPECT_EQ(steps, std::vector<int>{1});
  gate->open();
  ctx.restart();
  ctx.poll();
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
  gate->close();
}

}  // namespace
}  // namespace wt::runtime

namespace wt::runtime {
namespace {

// A context shut down (an environment's runtime going) destroys what is posted to it at once.
// Destroying a held coroutine step may submit the coroutine's next step to the same gate: the gate
// passes its held steps on without holding its lock, so that submission neither deadlocks nor is lost.
struct ShutDownContext : asio::io_context {
  using asio::io_context::shutdown;
};

struct SubmitsWhenDestroyed {
  std::shared_ptr<Gate> gate;
  std::shared_ptr<int> destroyed;
  SubmitsWhenDestroyed(std::shared_ptr<Gate> g, std::shared_ptr<int> d) : gate(std::move(g)), destroyed(std::move(d)) {}
  SubmitsWhenDestroyed(SubmitsWhenDestroyed&& o) noexcept = default;
  ~SubmitsWhenDestroyed() {
    if (!gate) return;  // moved from
    ++*destroyed;
    auto g = std::move(gate);
    g->submit(Gate::Work([] {}), g->strand());
  }
  void operator()() {}
};

TEST(Gate, AStepDestroyedWhileBeingPassedOnMaySubmitAgain) {
  ShutDownContext ctx;
  auto gate = Gate::create(ctx.get_executor());
  auto destroyed = std::make_shared<int>(0);
  gate->submit(Gate::Work(SubmitsWhenDestroyed(gate, destroyed)), gate->strand());  // held: closed
  ctx.shutdown();
  gate->drain();  // passes the step on; the context destroys it, and it submits once more
  EXPECT_EQ(*destroyed, 1);
  EXPECT_TRUE(gate->is_open());
}

}  // namespace
}  // namespace wt::runtime
