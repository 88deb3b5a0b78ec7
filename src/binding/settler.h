#pragma once
// The settlement channel of one environment: every asynchronous call's finished body is queued here
// and a single threadsafe function drains the queue on the JavaScript thread, settling the Promises
// in the order their bodies finished. One wake-up serves every body that finished meanwhile, instead
// of one threadsafe function (an event-loop handle and a wake-up) per Promise.
//
// It is the release channel too: Node-API references that a worker lets go of (those behind Buffer
// arguments) are queued here and deleted by the same drain, so releases and settlements share
// their wake-ups instead of each waking the event loop on its own.
//
// Scripts observe what one threadsafe function per Promise would give them: the channel keeps the
// event loop alive exactly while some Promise is pending, and each settlement releases the call's
// reference to its receiver.
//
// With a spin budget (WEBTRANSPORT_JS_SPIN_US, see runtime/worker_settings.h), the event loop keeps
// polling for a while after a call was made or Promises were settled, while some Promise is
// pending (LoopPoll).
//
// begin(), create(), settle_now() and close() run on the JavaScript thread; post() and release() on
// any thread. After close() (environment teardown) posted outcomes and references are dropped: the
// environment frees its references itself.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <node_api.h>

#include "base/result.h"
#include "binding/error.h"
#include "binding/js_value.h"
#include "binding/loop_poll.h"

namespace wt::binding {

// Told on the JavaScript thread when a Promise it posted has settled (a call queue, an inbox).
class SettleObserver {
 public:
  // Call `seq` settled with `value` (a rejection when `rejected`).
  virtual void settled(napi_env env, std::uint64_t seq, napi_value value, bool rejected) noexcept = 0;

 protected:
  ~SettleObserver() = default;
};

// A finished body: the Promise to settle, the receiver reference to release, and the outcome.
struct Completion {
  napi_deferred deferred = nullptr;
  napi_ref receiver = nullptr;
  Outcome outcome;
  std::shared_ptr<SettleObserver> observer;  // told when the call settled, if any
  std::uint64_t seq = 0;                     // the call's number for `observer`
};

class Settler final : public LoopPollClient {
 public:
  static Result<std::shared_ptr<Settler>, Error> create(napi_env env);

  // A Promise became pending (JavaScript thread).
  void begin() noexcept;
  // Queues a finished body for settlement (any thread).
  void post(Completion completion) noexcept;
  // Settles `completion` now (JavaScript thread, inside a call): for outcomes known at call time.
  void settle_now(Completion completion) noexcept;
  // A Buffer argument was lent to the transport under `ref` (JavaScript thread); release(ref)
  // gives it back.
  void lend() noexcept;
  // Deletes `ref` on the JavaScript thread: at once when called there, else in the next drain.
  void release(napi_ref ref) noexcept;
  // Waits until every lent Buffer is given back, or `deadline`; true when none is out. The
  // environment's teardown waits here: its Buffers are freed once the cleanup hook returns.
  bool wait_returned(std::chrono::steady_clock::time_point deadline) noexcept;
  // Drops what is queued and releases the threadsafe function (environment cleanup hook).
  void close() noexcept;

 private:
  Settler(napi_env env) : env_(env), js_thread_(std::this_thread::get_id()) {}
  // Under mutex_: queues `completion` and wakes the JavaScript thread unless a drain is due. False
  // when the channel is closed (`completion` is left as it is); if the wake-up fails, everything
  // queued moves to `dropped`, to be destroyed after the lock is let go of.
  bool push_locked(Completion&& completion, std::vector<Completion>& dropped) noexcept;
  // Under mutex_: makes a drain due. False when the wake-up failed (the environment is closing).
  bool signal_locked() noexcept;
  static void drain(napi_env env, napi_value, void* context, void*);
  // JavaScript thread: settles what is queued (inside a callback scope of the caller's).
  void drain_queue(napi_env env) noexcept;
  // LoopPollClient: while the loop polls, posts set ready_ instead of calling the threadsafe
  // function, and each turn of the loop drains what is ready (no eventfd write, no wake-up).
  void polling(bool on) noexcept override;
  void poll_turn() noexcept override;
  void settle(napi_env env, Completion& completion) noexcept;
  // JavaScript thread: lets the event loop go once no Promise is pending.
  void unref_when_idle() noexcept;

  napi_env env_;
  const std::thread::id js_thread_;
  std::uint64_t pending_ = 0;  // JavaScript thread only: Promises not yet settled
  std::mutex mutex_;
  bool open_ = true;                 // guarded by mutex_
  bool signaled_ = false;            // guarded by mutex_: the threadsafe function was called, no drain yet
  bool js_polling_ = false;          // guarded by mutex_: the loop polls, so posts need no wake-up
  std::atomic<bool> ready_{false};   // set under mutex_ while polling: something waits to be drained
  napi_async_context async_ = nullptr;  // JavaScript thread: the scope of drains made while polling
  napi_threadsafe_function tsfn_{};  // guarded by mutex_ once created
  std::vector<Completion> queue_;    // guarded by mutex_; in the order the bodies finished
  std::vector<napi_ref> releases_;   // guarded by mutex_
  std::size_t lent_ = 0;             // guarded by mutex_: Buffers lent and not given back
  std::condition_variable returned_;  // notified when lent_ drops to 0
  std::unique_ptr<LoopPoll> poll_;  // JavaScript thread only; none without a spin budget
  std::vector<Completion> batch_;    // JavaScript thread only: the batch being settled
  std::vector<napi_ref> release_batch_;  // JavaScript thread only
};

}  // namespace wt::binding
