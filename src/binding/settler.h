#pragma once
// The settlement channel of one environment: every asynchronous call's finished body is queued here
// and a single threadsafe function drains the queue on the JavaScript thread, settling the Promises
// in the order their bodies finished. One wake-up serves every body that finished meanwhile, instead
// of one threadsafe function (an event-loop handle and a wake-up) per Promise.
//
// Scripts observe what one threadsafe function per Promise would give them: the channel keeps the
// event loop alive exactly while some Promise is pending, and each settlement releases the call's
// reference to its receiver.
//
// begin(), create() and close() run on the JavaScript thread; post() on any thread. After close()
// (environment teardown) posted outcomes are dropped.
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <node_api.h>

#include "base/result.h"
#include "binding/call_queue.h"
#include "binding/error.h"
#include "binding/js_value.h"

namespace wt::binding {

// A finished body: the Promise to settle, the receiver reference to release, and the outcome.
struct Completion {
  napi_deferred deferred = nullptr;
  napi_ref receiver = nullptr;
  Outcome outcome;
  std::shared_ptr<CallQueue> queue;  // told when the call settled, for calls run in one
  std::uint64_t seq = 0;              // the call's number in `queue`
};

class Settler {
 public:
  static Result<std::shared_ptr<Settler>, Error> create(napi_env env);

  // A Promise became pending (JavaScript thread).
  void begin() noexcept;
  // Queues a finished body for settlement (any thread).
  void post(Completion completion) noexcept { post(std::move(completion), [] {}); }
  // The same, then runs `queued()` (noexcept) before the lock is let go of: the drain that settles
  // `completion` sees whatever `queued` did. `queued` runs also when the outcome is dropped.
  template <class F>
  void post(Completion completion, F&& queued) noexcept {
    std::vector<Completion> dropped;  // destroyed after the lock is let go of
    std::unique_lock lock(mutex_);
    if (!push_locked(std::move(completion), dropped)) dropped.push_back(std::move(completion));
    queued();
    lock.unlock();
  }
  // Drops what is queued and releases the threadsafe function (environment cleanup hook).
  void close() noexcept;

 private:
  Settler(napi_env env) : env_(env) {}
  // Under mutex_: queues `completion` and wakes the JavaScript thread if the queue was empty. False
  // when the channel is closed (`completion` is left as it is); if the wake-up fails, everything
  // queued moves to `dropped`, to be destroyed after the lock is let go of.
  bool push_locked(Completion&& completion, std::vector<Completion>& dropped) noexcept;
  static void drain(napi_env env, napi_value, void* context, void*);
  void settle(napi_env env, Completion& completion) noexcept;

  napi_env env_;
  std::uint64_t pending_ = 0;  // JavaScript thread only: Promises not yet settled
  std::mutex mutex_;
  bool open_ = true;                 // guarded by mutex_
  napi_threadsafe_function tsfn_{};  // guarded by mutex_ once created
  std::vector<Completion> queue_;    // guarded by mutex_; in the order the bodies finished
  std::vector<Completion> batch_;    // JavaScript thread only: the batch being settled
};

}  // namespace wt::binding
