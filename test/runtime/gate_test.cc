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
