#include "binding/call_queue.h"

#include <exception>
#include <optional>
#include <utility>

#include "binding/settler.h"
#include "runtime/spin_policy.h"

namespace wt::binding {

void CallQueue::enqueue(const std::shared_ptr<CallQueue>& queue, Call call, const std::shared_ptr<Settler>& settler) {
  if (call.deferred != nullptr) {
    ++queue->unsettled_;
    call.seq = ++queue->next_seq_;
    queue->open_write_ = call.followable ? std::optional<std::uint64_t>(call.seq) : std::nullopt;
  }
  {
    std::lock_guard lock(queue->mutex_);
    queue->calls_.push_back(std::move(call));
    if (queue->running_) return;  // the runner takes it after the calls before it
    queue->running_ = true;
  }
  runtime::spawn(queue->executor_, run(Runner(queue), settler));
}

void CallQueue::follow(napi_env env, const std::shared_ptr<CallQueue>& queue, Body body,
                       napi_deferred deferred, const std::shared_ptr<Settler>& settler) {
  if (queue->idle()) {
    napi_value null = nullptr;
    napi_get_null(env, &null);
    napi_resolve_deferred(env, deferred, null);
  } else {
    queue->followers_.emplace_back(*queue->open_write_, deferred);
  }
  enqueue(queue, Call{std::move(body)}, settler);
}

void CallQueue::settled(napi_env env, std::uint64_t seq, napi_value value, bool rejected) noexcept {
  --unsettled_;
  if (open_write_ == seq) open_write_.reset();
  while (!followers_.empty() && followers_.front().first == seq) {
    napi_deferred deferred = followers_.front().second;
    followers_.pop_front();
    if (rejected) napi_reject_deferred(env, deferred, value);
    else napi_resolve_deferred(env, deferred, value);
  }
}

bool CallQueue::take_all_or_idle(std::vector<Call>& batch) noexcept {
  batch.clear();
  std::lock_guard lock(mutex_);
  if (calls_.empty()) {
    running_ = false;
    return false;
  }
  batch.swap(calls_);
  return true;
}

CallQueue::Runner::~Runner() {
  if (!queue || finished) return;
  // The runtime dropped the runner: nothing will run the calls still queued.
  std::vector<Call> dropped;
  {
    std::lock_guard lock(queue->mutex_);
    dropped.swap(queue->calls_);
    queue->running_ = false;
  }
}

asio::awaitable<void> CallQueue::run(Runner runner, std::shared_ptr<Settler> settler) {
  CallQueue& queue = *runner.queue;
  // Started by enqueue() for a call in calls_; ends when a turn finds none. Calls of a batch not run
  // yet when the runtime drops the runner die with its frame.
  std::vector<Call> batch;
  while (queue.take_all_or_idle(batch)) {
    runtime::Awake::wake_current();
    for (Call& call : batch) {
      std::optional<Outcome> outcome;
      std::exception_ptr failure;
      try {
        outcome.emplace(co_await std::move(call.body).take());
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) outcome.emplace(Err(abnormal_end(failure)));
      // A follower is settled with the call it follows.
      if (call.deferred != nullptr)
        settler->post(Completion{call.deferred, call.receiver, std::move(*outcome), runner.queue, call.seq});
    }
  }
  runner.finished = true;
}

}  // namespace wt::binding
