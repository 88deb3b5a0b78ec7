#pragma once
// SendSchedule: the order in which a connection's streams with bytes to send get packets. Streams
// are served highest priority first, round-robin among equal priorities, a turn being one packet's
// worth; a stream that got nothing into its packet (pacing, congestion) keeps its turn. Streams are
// known by ID; whether one may still send, and at which priority, is asked when its turn comes, so
// a stream that became blocked or changed priority while queued needs no update here. Not
// thread-safe: its connection touches it on its strand only.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace wt::quic::detail {

class SendSchedule {
 public:
  // Queues stream `id` at the back of its level. The caller queues a stream once until
  // take_next() gives it out.
  void add(std::int64_t id, std::int32_t priority);
  // A stream take_next() gave out that still has bytes to send: at the back of its level when it
  // sent some (its turn is over), at the front when it sent none (it keeps its turn).
  void put_back(std::int64_t id, std::int32_t priority, bool sent);

  // Takes out the stream whose turn it is, or none. `ready_at(id)` is asked for each stream met on
  // the way: its priority when it may send now, or none when it leaves the schedule. A stream
  // whose priority changed while queued goes to the back of its new level.
  template <class ReadyAt>
  std::optional<std::int64_t> take_next(ReadyAt&& ready_at);

  // No stream queued. Streams are looked at only when their turn comes: one queued that may no
  // longer send still counts.
  bool empty() const;

 private:
  std::map<std::int32_t, std::deque<std::int64_t>, std::greater<>> levels_;  // highest first
};

template <class ReadyAt>
std::optional<std::int64_t> SendSchedule::take_next(ReadyAt&& ready_at) {
  for (auto it = levels_.begin(); it != levels_.end();) {
    auto& queue = it->second;
    while (!queue.empty()) {
      const std::int64_t id = queue.front();
      queue.pop_front();
      const std::optional<std::int32_t> priority = ready_at(id);
      if (!priority) continue;
      if (*priority != it->first) {  // changed while queued (inserting keeps `it` valid)
        levels_[*priority].push_back(id);
        continue;
      }
      return id;
    }
    it = levels_.erase(it);
  }
  return std::nullopt;
}

}  // namespace wt::quic::detail
