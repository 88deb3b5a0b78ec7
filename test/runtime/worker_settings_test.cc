#include "runtime/worker_settings.h"

#include <cstdlib>
#include <future>
#include <optional>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "runtime/spin_policy.h"

namespace wt::runtime {
namespace {

struct Case {
  std::string_view text;
  std::optional<long> value;  // none: refused
};

TEST(WorkerSettings, WorkerCountsAreWholeNumbersFromOneTo1024) {
  const Case cases[] = {
      {"1", 1},      {"2", 2},       {"15", 15},     {"1024", 1024}, {"0007", 7},
      {"0", {}},     {"1025", {}},   {"-1", {}},     {"+4", {}},     {" 4", {}},
      {"4 ", {}},    {"4x", {}},     {"0x10", {}},   {"", {}},       {"four", {}},
      {"99999999999999999999", {}},  {"3.5", {}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_workers(c.text);
    EXPECT_EQ(parsed.ok(), c.value.has_value()) << "'" << c.text << "'";
    if (parsed && c.value) {
      EXPECT_EQ(*parsed, static_cast<unsigned>(*c.value)) << "'" << c.text << "'";
    } else if (!parsed) {
      EXPECT_EQ(parsed.error(), "is not a worker count from 1 to 1024");
    }
  }
}

TEST(WorkerSettings, SpinIsWholeMicrosecondsFromZeroTo10000) {
  const Case cases[] = {
      {"0", 0},    {"50", 50},      {"10000", 10000}, {"10001", {}}, {"-5", {}},
      {"5us", {}}, {"1e3", {}},     {"", {}},         {" ", {}},     {"18446744073709551617", {}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_spin(c.text);
    EXPECT_EQ(parsed.ok(), c.value.has_value()) << "'" << c.text << "'";
    if (parsed && c.value) {
      EXPECT_EQ(parsed->count(), *c.value) << "'" << c.text << "'";
    } else if (!parsed) {
      EXPECT_EQ(parsed.error(), "is not a number of microseconds from 0 to 10000");
    }
  }
}

TEST(WorkerSettings, ThePollsAreOnByDefaultFromTwoCores) {
  for (unsigned cores : {0u, 1u}) EXPECT_EQ(default_spin(cores).count(), 0) << cores;
  for (unsigned cores : {2u, 3u, 7u, 15u, 1024u}) EXPECT_EQ(default_spin(cores), kDefaultSpin) << cores;
  EXPECT_GT(kDefaultSpin.count(), 0);
}

// In a child process: settings() reads the environment once for the whole process.
TEST(WorkerSettingsDeathTest, AreReadOnceAndAnInvalidValueIsReportedAndReplacedByTheDefault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no thread of another test
  EXPECT_EXIT(
      {
        setenv("WEBTRANSPORT_WORKERS", "3", 1);
        setenv("WEBTRANSPORT_SPIN_US", "soon", 1);
        setenv("WEBTRANSPORT_JS_SPIN_US", "150", 1);
        const Settings& first = settings();
        setenv("WEBTRANSPORT_WORKERS", "5", 1);
        Handle rt = acquire();
        const bool as_set = first.workers == 3u && first.spin == default_spin(usable_cores()) &&
                            first.js_spin == std::chrono::microseconds(150) && settings().workers == 3u &&
                            rt.threads() == 3;
        rt.release();
        std::exit(as_set ? 0 : 1);
      },
      testing::ExitedWithCode(0), "WEBTRANSPORT_SPIN_US=soon is not a number of microseconds from 0 to 10000; ");
}

// A worker that polls before it parks still runs what is posted to it, parked or polling, and
// leaves its loop when the runtime shuts down, so every worker is joined.
TEST(WorkerSettingsDeathTest, SpinningWorkersRunTasksAndAreJoinedAtShutdown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no thread of another test
  EXPECT_EXIT(
      {
        setenv("WEBTRANSPORT_WORKERS", "2", 1);
        setenv("WEBTRANSPORT_SPIN_US", "200", 1);
        Handle rt = acquire();
        bool ran_all = true;
        for (int i = 0; i < 50; ++i) {
          std::promise<void> ran;
          spawn(rt.executor(), [&]() -> asio::awaitable<void> {
            ran.set_value();
            co_return;
          });
          ran_all = ran_all && ran.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
          // Every few rounds the workers have run out of their spin and parked.
          if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        auto report = rt.release();
        // A worker that stopped while it polled gave its permit back.
        std::exit(ran_all && report && report->joined == 2 && spin_permits().out() == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace wt::runtime
