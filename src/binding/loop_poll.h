#pragma once
// Keeps a JavaScript thread's event loop polling instead of sleeping for a short budget after the
// thread made a call or took settlements, so a settlement posted meanwhile is taken without the
// kernel waking a sleeping thread: tens of microseconds on some machines, where a 1 KiB round trip
// settles four Promises in turn. An idle handle of the loop does the polling (the loop then polls
// for events without blocking); it is unreferenced, so it never keeps the loop alive.
//
// It polls only with one of the process's spin permits and lets its back-off skip polls while
// settlements keep coming later than the budget (runtime/spin_policy.h). A prepare and a check
// handle tell the permits when the loop sleeps in its poll and when it wakes.
//
// JavaScript thread only.
#include <chrono>
#include <memory>

#include <uv.h>

#include "runtime/spin_policy.h"

namespace wt::binding {

// Told on the JavaScript thread when the loop starts or stops polling, and on each turn of the
// loop while it polls (the settlement channel drains there instead of being woken).
class LoopPollClient {
 public:
  virtual void polling(bool on) noexcept = 0;
  virtual void poll_turn() noexcept = 0;

 protected:
  ~LoopPollClient() = default;
};

class LoopPoll {
 public:
  using Clock = std::chrono::steady_clock;

  // Null when the budget is zero or the loop's handles cannot be made (then nothing polls).
  static std::unique_ptr<LoopPoll> create(uv_loop_t* loop, Clock::duration spin, LoopPollClient& client);
  LoopPoll(const LoopPoll&) = delete;
  LoopPoll& operator=(const LoopPoll&) = delete;
  ~LoopPoll();

  // A call was made or settlements are still awaited: poll for the budget from now, if allowed.
  void keep_polling() noexcept;
  // Settlements (or releases) arrived: how long they took after the last keep_polling().
  void arrived() noexcept;
  // Nothing is awaited any more.
  void stop() noexcept;

 private:
  LoopPoll(Clock::duration spin, LoopPollClient& client) : spin_(spin), client_(client) {}
  static void on_idle(uv_idle_t* handle);

  const Clock::duration spin_;
  LoopPollClient& client_;
  // Each made by new and closed (then freed) by the destructor.
  uv_idle_t* idle_ = nullptr;
  uv_prepare_t* prepare_ = nullptr;
  uv_check_t* check_ = nullptr;
  Clock::time_point since_{};  // the last keep_polling()
  Clock::time_point until_{};
  bool polling_ = false;
  runtime::SpinPermit permit_;  // held while polling
  runtime::SpinBackoff backoff_;
  runtime::Awake awake_{runtime::spin_permits()};
};

}  // namespace wt::binding
