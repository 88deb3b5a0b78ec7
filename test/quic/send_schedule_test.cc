// SendSchedule without sockets: streams needing some packets each are served as a connection
// serves them (take the next, let it send, put it back while it has more), and the order of
// their turns is checked: priorities, round-robin, the turn a stream keeps when it sent nothing,
// a priority changed while queued, and streams that leave.
#include "quic/detail/send_schedule.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace wt::quic::detail {
namespace {

struct Stream {
  char name;
  std::int32_t priority;
  int packets;     // turns in which it sends
  int stalls = 0;  // turns, before those, in which it gets nothing into its packet
};

struct Change {
  int after_turns;  // once this many turns were taken
  char name;
  std::int32_t priority;  // its new priority (set on the stream only, as set_priority does)
};

struct ScheduleCase {
  const char* name;
  std::vector<Stream> streams;  // queued in this order
  std::string turns;            // the stream of each turn, in order
  std::vector<Change> changes = {};
};

const ScheduleCase kScheduleCases[] = {
    {"equal priorities take turns", {{'a', 0, 2}, {'b', 0, 2}, {'c', 0, 1}}, "abcab"},
    {"higher priorities first", {{'a', 0, 2}, {'b', 5, 2}, {'c', -1, 1}}, "bbaac"},
    {"round-robin within each level", {{'a', 1, 2}, {'b', 1, 1}, {'c', 0, 2}, {'d', 0, 2}}, "abacdcd"},
    {"a stream that sent nothing keeps its turn", {{'a', 0, 2, 2}, {'b', 0, 1}}, "aaaba"},
    {"one packet each, many streams", {{'a', 0, 1}, {'b', 0, 1}, {'c', 0, 1}, {'d', 0, 1}, {'e', 0, 1}}, "abcde"},
    // A change is seen when the stream's turn comes at its old level: lowered, it waits behind
    // the streams of its new level queued before it; raised, it is served from the next turn.
    {"priority lowered while queued", {{'a', 5, 1}, {'b', 5, 2}, {'x', 0, 1}}, "axbb", {{0, 'b', -1}}},
    {"priority raised while queued", {{'a', 0, 1}, {'b', 0, 2}, {'c', 0, 2}}, "acbbc", {{1, 'b', 9}}},
};

TEST(SendSchedule, TurnsFollowPriorityRoundRobinAndKeptTurns) {
  for (const ScheduleCase& c : kScheduleCases) {
    SCOPED_TRACE(c.name);
    std::map<char, Stream> streams;
    SendSchedule schedule;
    for (const Stream& s : c.streams) {
      streams[s.name] = s;
      schedule.add(s.name, s.priority);
    }
    auto ready_at = [&](std::int64_t id) -> std::optional<std::int32_t> {
      const Stream& s = streams.at(static_cast<char>(id));
      if (s.packets == 0) return std::nullopt;
      return s.priority;
    };
    std::string turns;
    for (;;) {
      ASSERT_LT(turns.size(), 100u);
      for (const Change& change : c.changes)
        if (change.after_turns == static_cast<int>(turns.size())) streams.at(change.name).priority = change.priority;
      const std::optional<std::int64_t> id = schedule.take_next(ready_at);
      if (!id) break;
      Stream& s = streams.at(static_cast<char>(*id));
      turns += s.name;
      const bool sent = s.stalls == 0;
      if (sent) --s.packets;
      else --s.stalls;
      if (s.packets > 0) schedule.put_back(*id, s.priority, sent);
    }
    EXPECT_EQ(turns, c.turns);
    EXPECT_TRUE(schedule.empty());
  }
}

TEST(SendSchedule, AStreamThatMayNoLongerSendLeavesWhenItsTurnComes) {
  SendSchedule schedule;
  EXPECT_TRUE(schedule.empty());
  schedule.add(1, 0);
  schedule.add(2, 3);
  bool ready = false;  // both became blocked while queued
  std::vector<std::int64_t> asked;
  auto ready_at = [&](std::int64_t id) -> std::optional<std::int32_t> {
    asked.push_back(id);
    if (!ready) return std::nullopt;
    return id == 2 ? 3 : 0;
  };
  EXPECT_FALSE(schedule.empty());  // not looked at until their turn
  EXPECT_EQ(schedule.take_next(ready_at), std::nullopt);
  EXPECT_EQ(asked, (std::vector<std::int64_t>{2, 1}));
  EXPECT_TRUE(schedule.empty());
  ready = true;
  EXPECT_EQ(schedule.take_next(ready_at), std::nullopt);  // gone: queued again only by add
  schedule.add(1, 0);
  EXPECT_EQ(schedule.take_next(ready_at), 1);
  EXPECT_TRUE(schedule.empty());
}

}  // namespace
}  // namespace wt::quic::detail
