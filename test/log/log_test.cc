#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/capture_sink.h"
#include "log/log.h"

namespace wt::log {
namespace {

// Counts how often it is formatted, to show that disabled events format nothing.
struct Costly {
  static inline std::atomic<int> formatted{0};
};
std::string to_string(const Costly&) {
  ++Costly::formatted;
  return "costly";
}

struct Streamed {
  int n;
};
std::ostream& operator<<(std::ostream& os, const Streamed& s) { return os << "streamed(" << s.n << ")"; }

TEST(Log, DisabledWithoutSink) {
  ASSERT_EQ(current_sink(), nullptr);
  for (Level level : {Level::trace, Level::debug, Level::info, Level::warn, Level::error}) {
    EXPECT_FALSE(enabled(level));
  }
  Costly::formatted = 0;
  debug("nobody listens", field("value", Costly{}));
  error("nobody listens", field("value", Costly{}));
  EXPECT_EQ(Costly::formatted, 0);
}

TEST(Log, DeliversFormattedFields) {
  ScopedCapture capture;
  std::string owned = "owned";
  debug("sending SETTINGS frame", field("literal", "text"), field("string", owned),
        field("int", std::uint64_t{0x54}), field("negative", -3), field("flag", true),
        field("adl", Costly{}), field("stream", Streamed{7}), field("level", Level::warn));
  auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  const Record& r = records[0];
  EXPECT_EQ(r.level, Level::debug);
  EXPECT_EQ(r.message, "sending SETTINGS frame");
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(r.fields, (Fields{{"literal", "text"},
                              {"string", "owned"},
                              {"int", "84"},
                              {"negative", "-3"},
                              {"flag", "true"},
                              {"adl", "costly"},
                              {"stream", "streamed(7)"},
                              {"level", "WARN"}}));
  EXPECT_EQ(r.field("int"), "84");
  EXPECT_EQ(r.field("missing"), std::nullopt);
}

TEST(Log, MinimumLevelFiltersBeforeFormatting) {
  ScopedCapture capture(Level::warn);
  Costly::formatted = 0;
  debug("too verbose", field("value", Costly{}));
  info("too verbose");
  warn("unknown capsule", field("typ", 0x2843), field("size", 3));
  error("failed");
  EXPECT_EQ(Costly::formatted, 0);
  EXPECT_EQ(capture->count(Level::warn, "unknown capsule"), 1u);
  EXPECT_EQ(capture->count(Level::error, "failed"), 1u);
  EXPECT_TRUE(capture->find("too verbose").empty());
  EXPECT_EQ(capture->find("unknown capsule")[0].field("typ"), std::to_string(0x2843));
  capture->clear();
  EXPECT_TRUE(capture->records().empty());
}

TEST(Log, MacroSkipsArgumentsWhenDisabled) {
  int evaluated = 0;
  auto describe = [&] {
    ++evaluated;
    return std::string("request");
  };
  WT_LOG(debug, "received CONNECT request", field("request", describe()));
  EXPECT_EQ(evaluated, 0);

  ScopedCapture capture;
  WT_LOG(debug, "received CONNECT request", field("request", describe()));
  WT_LOG(info, "no fields");
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(capture->find("received CONNECT request").at(0).field("request"), "request");
  EXPECT_EQ(capture->count(Level::info, "no fields"), 1u);
}

TEST(Log, ScopedSinksNest) {
  ScopedCapture outer(Level::info);
  {
    ScopedCapture inner;
    debug("inner");
    EXPECT_EQ(inner->count(Level::debug, "inner"), 1u);
  }
  debug("dropped");  // the outer sink is back, at info level
  info("outer");
  EXPECT_TRUE(outer->find("inner").empty());
  EXPECT_TRUE(outer->find("dropped").empty());
  EXPECT_EQ(outer->count(Level::info, "outer"), 1u);
}

TEST(Log, EventFormat) {
  const Field fields[] = {{"typ", "65"}, {"e", "reset"}};
  Event event{Level::warn, "failed to read capsule", fields};
  EXPECT_EQ(format(event), "WARN failed to read capsule typ=65 e=reset");
  EXPECT_EQ(*event.find("e"), "reset");
  EXPECT_EQ(event.find("x"), nullptr);
}

TEST(Log, ConcurrentEventsAndSinkSwaps) {
  constexpr int kThreads = 4, kEvents = 2000;
  auto capture = std::make_shared<CaptureSink>();
  auto other = std::make_shared<CaptureSink>();
  ScopedSink guard(capture);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEvents; ++i) debug("event", field("thread", t), field("i", i));
    });
  }
  // Swapping sinks while events flow loses nothing that a sink accepted.
  for (int i = 0; i < 200; ++i) {
    set_sink(i % 2 ? capture : other);
  }
  set_sink(capture);
  for (auto& th : threads) th.join();
  EXPECT_EQ(capture->records().size() + other->records().size(),
            static_cast<std::size_t>(kThreads * kEvents));
}

}  // namespace
}  // namespace wt::log
