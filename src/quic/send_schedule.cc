// SendSchedule: priority levels, round-robin within a level, and the turn a stream keeps.
#include "quic/detail/send_schedule.h"

#include <algorithm>

namespace wt::quic::detail {

void SendSchedule::add(std::int64_t id, std::int32_t priority) { levels_[priority].push_back(id); }

void SendSchedule::put_back(std::int64_t id, std::int32_t priority, bool sent) {
  auto& level = levels_[priority];
  if (sent) level.push_back(id);
  else level.push_front(id);
}

bool SendSchedule::empty() const {
  return std::all_of(levels_.begin(), levels_.end(), [](const auto& level) { return level.second.empty(); });
}

}  // namespace wt::quic::detail
