#pragma once
// CallQueue: the asynchronous lock of one stream object, as a queue of its pending calls. The script
// queues a call when it makes it (JavaScript thread); one runner on the shared runtime runs the
// queued bodies one after another in that order and hands each outcome to the settler before it
// starts the next, so calls on one object run one at a time and settle in call order.
//
// The next body starts as soon as the previous one has ended, not when its Promise settles, so
// queued writes overlap the round trip to the JavaScript thread. For the script, the object stays
// busy from a call until that call's Promise has settled (a synchronous member called right after
// an asynchronous one sees it busy, whatever the workers did meanwhile), and is free again in the
// continuation of the last settled call: busy is a count kept on the JavaScript thread.
//
// A write may also follow the pending write queued just before it: it gets no settlement of its
// own, its Promise settles together with that write's and with the same value (or resolves null at
// once when nothing is pending), and its body runs in turn like any other, its outcome dropped.
// A write that follows another fails exactly when that one does (same stream, nothing between
// them); if the peer stops the stream after the first was accepted, the bytes of both are dropped,
// as they would be for any write accepted just before the stop. Followers do not keep the object
// busy, so a pipeline of writes settles in batches instead of one settlement per write.
//
// A body holds shared handles to the object's state, never the wrapped object; it may use that
// state freely, since no other body of the object runs meanwhile. Synchronous members touch it only
// while idle() is true; even then a follower's body may run, so they only read what bodies never
// change.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <node_api.h>

#include "binding/body.h"
#include "binding/js_value.h"
#include "binding/settler.h"
#include "runtime/runtime.h"

namespace wt::binding {

class CallQueue final : public SettleObserver {
 public:
  // A call waiting for its turn: its body and the Promise it settles.
  struct Call {
    Body body;
    napi_deferred deferred = nullptr;  // none for a follower
    napi_ref receiver = nullptr;
    bool followable = false;           // a write: the writes queued next may follow it
    std::uint64_t seq = 0;             // set by enqueue()
  };

  // A queue whose runner runs on `executor`. A stream's queue runs on its connection's strand: a
  // read that finds data, or a write that fits the window, starts and completes there without a
  // hand-off to another worker, and a read the peer's data completes resumes on the thread that
  // handled the packet.
  explicit CallQueue(runtime::Executor executor) : executor_(std::move(executor)) {}

  // JavaScript thread: queues `call`; starts the runner when none runs. Every call of one queue
  // comes from one environment, whose settler is `settler`.
  static void enqueue(const std::shared_ptr<CallQueue>& queue, Call call, const std::shared_ptr<Settler>& settler);

  // JavaScript thread: queues a follower's body; its Promise `deferred` resolves null now when
  // nothing is pending, else it settles with the pending call it follows. Only when may_follow().
  static void follow(napi_env env, const std::shared_ptr<CallQueue>& queue, Body body,
                     napi_deferred deferred, const std::shared_ptr<Settler>& settler);

  // JavaScript thread: true when every call queued has settled (none runs or waits, but the body
  // of a follower).
  bool idle() const { return unsettled_ == 0; }
  // JavaScript thread: whether a follower may be queued now (nothing pending, or the last call
  // queued is a pending write).
  bool may_follow() const { return idle() || open_write_.has_value(); }
  // JavaScript thread: call `seq` settled with `value` (a rejection when `rejected`); its
  // followers settle the same way (the settler calls this).
  void settled(napi_env env, std::uint64_t seq, napi_value value, bool rejected) noexcept override;

 private:
  // The runner's hold on its queue. A coroutine parameter, so it is destroyed with the runner's
  // frame even when the runtime shuts down before the runner started or finished: then the calls
  // still queued (and the state their bodies hold) are dropped instead of kept by a cycle.
  struct Runner {
    explicit Runner(std::shared_ptr<CallQueue> q) noexcept : queue(std::move(q)) {}
    Runner(Runner&& other) noexcept : queue(std::move(other.queue)), finished(other.finished) {}
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;
    ~Runner();
    std::shared_ptr<CallQueue> queue;
    bool finished = false;
  };

  static asio::awaitable<void> run(Runner runner, std::shared_ptr<Settler> settler);
  // The runner takes every call waiting at once (one lock per batch, not two per call), leaving its
  // emptied vector behind for the calls queued next; when none waits, the runner stops.
  bool take_all_or_idle(std::vector<Call>& batch) noexcept;

  const runtime::Executor executor_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;  // guarded by mutex_; waiting calls, in call order
  bool running_ = false;    // guarded by mutex_; a runner exists (a call runs or is about to)
  // JavaScript thread only:
  std::size_t unsettled_ = 0;  // calls queued and not yet settled (followers aside)
  std::uint64_t next_seq_ = 0;
  std::optional<std::uint64_t> open_write_;  // the last call queued, while it is a pending write
  std::deque<std::pair<std::uint64_t, napi_deferred>> followers_;  // by the call they follow
};

// What a member of a stream class returns: the body to run in its object's queue.
struct Queued {
  enum class Mode { Alone, Followable, Follower };
  Queued(std::shared_ptr<CallQueue> q, Body b, Mode m = Mode::Alone)
      : queue(std::move(q)), body(std::move(b)), mode(m) {}
  std::shared_ptr<CallQueue> queue;
  Body body;
  Mode mode;  // Followable: a write; Follower: see CallQueue::follow
};

}  // namespace wt::binding
