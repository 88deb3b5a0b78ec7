#pragma once
// The machinery shared by AsyncMutex and WaiterList: a queue of parked completion handlers that is
// safe from any thread, removes waiters whose operation is cancelled, and lets an execution context
// that is being destroyed destroy the handlers parked on it (as Asio's own operations are).
//
// Every handler is completed by posting it to its associated executor (asio::defer: as a
// continuation of the waking work), never inline, and never while a lock is held.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/defer.hpp>
#include <asio/query.hpp>

namespace wt::runtime::detail {

class WaitQueue;
class WaitRegistry;

// One parked operation. Owned by shared pointers: its queue while queued, its context's registry
// while registered, and whoever is completing it.
class Waiter {
 public:
  virtual ~Waiter() = default;

  // Posts the handler to its executor with `ec`. Called at most once, with no lock held.
  virtual void complete(std::error_code ec) = 0;
  // Destroys the handler without running it; its context is being destroyed.
  virtual void discard() noexcept = 0;

 protected:
  // The registry of the context of the handler's executor, where the waiter is kept while queued.
  virtual WaitRegistry& registry() = 0;
  // Takes this waiter out of its context's registry.
  void unregister() noexcept;

 private:
  friend class WaitQueue;
  friend class WaitRegistry;
  enum class Phase : std::uint8_t { Idle, Queued, Done };

  // Guarded by the queue's mutex.
  Phase phase_ = Phase::Idle;
  bool cancel_requested_ = false;
  std::list<std::shared_ptr<Waiter>>::iterator queue_pos_;
  std::weak_ptr<WaitQueue> queue_;

  WaitRegistry* registry_ = nullptr;  // set under the queue's mutex when first queued
  // Guarded by the registry's mutex.
  bool registered_ = false;
  std::list<std::shared_ptr<Waiter>>::iterator registry_pos_;
};

// Per execution context: every waiter parked on a handler of that context. When the context is
// destroyed, Asio calls shutdown(), which unlinks those waiters from their queues and destroys their
// handlers, so no coroutine frame outlives its context or is resumed on a dead one.
class WaitRegistry : public asio::execution_context::service {
 public:
  using key_type = WaitRegistry;
  static asio::execution_context::id id;

  explicit WaitRegistry(asio::execution_context& context) : service(context) {}

  // Returns false once the context is shutting down.
  bool add(const std::shared_ptr<Waiter>& waiter);
  void remove(Waiter& waiter) noexcept;

 private:
  void shutdown() override;

  std::mutex mutex_;
  bool shut_down_ = false;
  std::list<std::shared_ptr<Waiter>> waiters_;
};

// A completion handler parked as a Waiter. Holds work on the handler's executor while parked, as
// an Asio operation does, so a context run until it is out of work keeps running while a task waits.
//
// `bind(handler, ec)` is called when the operation completes and returns the nullary function that
// is posted to invoke the handler; whatever the result owns (a mutex guard) is created at
// completion, so it is released even if the posted function is destroyed without running.
template <class Handler, class Bind>
class HandlerWaiter final : public Waiter {
 public:
  HandlerWaiter(Handler handler, Bind bind)
      : work_(asio::get_associated_executor(handler)),
        handler_(std::move(handler)),
        bind_(std::move(bind)) {}

  void complete(std::error_code ec) override {
    auto executor = work_.get_executor();
    auto run = bind_(std::move(*handler_), ec);
    handler_.reset();
    unregister();
    // A continuation of the waking work: from a worker of the handler's context it
    // waits in that thread's own queue until the current handler returns, instead
    // of waking an idle worker; from any other thread it is an ordinary post.
    asio::defer(executor, std::move(run));
    work_.reset();
  }

  WaitRegistry& registry() override {
    return asio::use_service<WaitRegistry>(asio::query(work_.get_executor(), asio::execution::context));
  }

  void discard() noexcept override {
    handler_.reset();
    work_.reset();
  }

 private:
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
  std::optional<Handler> handler_;
  Bind bind_;
};

// The queue's shared state. The owners (AsyncMutex, WaiterList) derive from it and decide, under
// mutex_, whether a new waiter completes at once or is queued.
class WaitQueue : public std::enable_shared_from_this<WaitQueue> {
 public:
  virtual ~WaitQueue() = default;

  // Cancellation hook installed in a waiter's cancellation slot. Holds the waiter weakly: a waiter
  // that is gone has nothing left to cancel.
  struct CancelHook {
    std::weak_ptr<Waiter> waiter;
    std::weak_ptr<WaitQueue> queue;
    void operator()(asio::cancellation_type) const;
  };

  // Starts one wait for `handler`. `try_now()` runs under mutex_ and returns true when the
  // operation can complete at once (it then records its effect, e.g. takes the lock); otherwise the
  // waiter is queued at the back. `bind` is as for HandlerWaiter.
  template <class Handler, class TryNow, class Bind>
  void start(Handler handler, TryNow try_now, Bind bind) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<HandlerWaiter<Handler, Bind>>(std::move(handler), std::move(bind));
    // The hook goes in before the waiter is queued, so a cancellation cannot slip between the two.
    if (slot.is_connected()) slot.template emplace<CancelHook>(CancelHook{waiter, weak_from_this()});
    enqueue(waiter, try_now);
  }

  // Number of queued waiters.
  std::size_t waiting() const;

 protected:
  using List = std::list<std::shared_ptr<Waiter>>;

  // Under mutex_: takes the oldest waiter out of the queue; null when empty.
  std::shared_ptr<Waiter> pop_front_locked();
  // Under mutex_: takes every queued waiter out of the queue, in arrival order.
  std::vector<std::shared_ptr<Waiter>> take_all_locked();
  // Completes every waiter still queued with operation_aborted; for the owners' destructors.
  void abort_all();

  mutable std::mutex mutex_;

 private:
  friend class WaitRegistry;

  template <class TryNow>
  void enqueue(const std::shared_ptr<Waiter>& waiter, TryNow& try_now) {
    std::error_code outcome;
    {
      std::lock_guard lock(mutex_);
      waiter->queue_ = weak_from_this();
      if (waiter->cancel_requested_) {
        outcome = asio::error::operation_aborted;
      } else if (try_now()) {
        // completes at once
      } else if (link_locked(waiter)) {
        return;
      } else {
        outcome = asio::error::operation_aborted;  // the handler's context is being destroyed
      }
      waiter->phase_ = Waiter::Phase::Done;
    }
    waiter->complete(outcome);
  }

  // Under mutex_: registers `waiter` with its context and queues it at the back. False, and nothing
  // done, when the context is shutting down.
  bool link_locked(const std::shared_ptr<Waiter>& waiter);
  // Called by a cancel hook: removes `waiter` if still queued and completes it as aborted.
  void cancel(const std::shared_ptr<Waiter>& waiter);
  // Called by a registry shutting down: removes `waiter` if still queued; true if it was.
  bool unlink(Waiter& waiter);

  List waiters_;
};

}  // namespace wt::runtime::detail
