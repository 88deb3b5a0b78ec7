#include "binding/call_queue.h"

#include <exception>
#include <optional>
#include <utility>

#include "binding/settler.h"

namespace wt::binding {

void CallQueue::enqueue(const std::shared_ptr<CallQueue>& queue, Call call, const std::shared_ptr<Settler>& settler) {
  ++queue->unsettled_;
  {
    std::lock_guard lock(queue->mutex_);
    queue->calls_.push_back(std::move(call));
    if (queue->running_) return;  // the runner takes it after the calls before it
    queue->running_ = true;
  }
  runtime::spawn(queue->executor_, run(Runner(queue), settler));
}

bool CallQueue::idle() const {
  if (unsettled_ != 0) return false;
  // Every call settled, so the runner stopped before the drain that settled the last one.
  std::lock_guard lock(mutex_);
  return !running_;
}

CallQueue::Call CallQueue::take_front() {
  std::lock_guard lock(mutex_);
  Call call = std::move(calls_.front());
  calls_.pop_front();
  return call;
}

bool CallQueue::next_or_idle() noexcept {
  std::lock_guard lock(mutex_);
  if (!calls_.empty()) return true;
  running_ = false;
  return false;
}

CallQueue::Runner::~Runner() {
  if (!queue || finished) return;
  // The runtime dropped the runner: nothing will run the calls still queued.
  std::deque<Call> dropped;
  {
    std::lock_guard lock(queue->mutex_);
    dropped.swap(queue->calls_);
    queue->running_ = false;
  }
}

asio::awaitable<void> CallQueue::run(Runner runner, std::shared_ptr<Settler> settler) {
  CallQueue& queue = *runner.queue;
  // Runs only while calls_ holds a call: enqueue() started it for one, next_or_idle() saw one more.
  for (bool more = true; more;) {
    Call call = queue.take_front();
    std::optional<Outcome> outcome;
    std::exception_ptr failure;
    try {
      outcome.emplace(co_await std::move(call.body));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) outcome.emplace(Err(abnormal_end(failure)));
    settler->post(Completion{call.deferred, call.receiver, std::move(*outcome), runner.queue},
                  [&] { more = queue.next_or_idle(); });
  }
  runner.finished = true;
}

}  // namespace wt::binding
