#pragma once
// GatedQueue: things pulled from a source one at a time, each made into an item by a task of its
// own, and the items handed to waiting calls; all of it advancing only while some call waits.
//
//   using Queue = GatedQueue<Pulled, Item, Failure>;
//   auto queue = Queue::create(executor, OnDrain::Finish, pull, make);
//   auto r = co_await queue->next<Out>([](Queue::Pass& pass) -> std::optional<Out> {
//     if (auto item = pass.take()) return out_of(std::move(*item));
//     if (const Failure* failure = pass.failed()) return out_of(*failure);
//     pass.pull();
//     return std::nullopt;                  // nothing ready: wait for the next item or failure
//   });                                     // none: the call was cancelled
//   queue->drain();                         // when the owner goes
//
// `pull()` waits for the source's next thing: a Result whose error (a Failure) ends pulling for
// good. `make(pulled)` turns a pulled thing into an item, or into none (nothing to hand out). Items
// wait, oldest first, until a call's pass takes them.
//
// Nothing happens in the background: a pull is started only by a pass that calls pass.pull(), at
// most one at a time, and every finished pull or task wakes every waiting call, whose next pass
// decides what to take and whether to pull again. Pulls and tasks run on a Gate that is open
// while at least one call waits: when the last one leaves (its result found, or cancelled or
// destroyed) they pause between two of their steps, keeping what they already have, and the next
// call resumes them. A pull still waiting in its source then is cancelled, so that the source keeps
// its next thing; one whose thing was already on its way ends with it, and the thing is kept. A
// pull that fails while cancelled counts as cancelled: the next pass pulls again.
//
// Cancellation is a value: a cancelled call takes no item and completes with none, never with an
// exception. It looks at its cancellation before each pass, and its wait ends at a cancellation,
// so an item that arrives while a call is being cancelled stays queued for the next call.
//
// drain() opens the gate for good: paused pulls and tasks go on to their end. The pull waiting in
// its source is cancelled; with OnDrain::Cancel the tasks are cancelled too (those started later at
// once), so they end at their next step.
//
// Threading: every member may be called from any thread, and any number of calls may wait at
// once. Passes run one at a time under a blocking mutex, never across a wait, and wake-ups are held
// back until the pass ends; after a pass that returned something, every waiting call looks again.
// Pulls run on the gate's strand, and tasks too unless `place` puts them elsewhere. A pass may touch
// its owner's state: it is guarded by the queue's mutex like the items. The owner keeps the queue alive while a call runs.
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/result.h"
#include "runtime/gate.h"
#include "runtime/runtime.h"
#include "runtime/waiter_list.h"

namespace wt::runtime {

// What drain() does to the tasks in flight.
enum class OnDrain {
  Finish,  // they run to their end
  Cancel,  // they are cancelled
};

template <class Pulled, class Item, class Failure>
class GatedQueue : public std::enable_shared_from_this<GatedQueue<Pulled, Item, Failure>> {
 public:
  using PullResult = Result<Pulled, Failure>;
  using Pull = std::function<asio::awaitable<PullResult>()>;
  using Make = std::function<asio::awaitable<std::optional<Item>>(Pulled)>;
  // Where the task of a pulled thing runs (a strand is made on it); empty: on the gate's strand.
  using Place = std::function<Executor(const Pulled&)>;

  // What a pass sees, under the queue's mutex.
  class Pass {
   public:
    // The oldest finished item, taken.
    std::optional<Item> take() {
      if (q_.finished_.empty()) return std::nullopt;
      Item item = std::move(q_.finished_.front());
      q_.finished_.pop_front();
      return item;
    }
    // Why pulling ended, once a pull failed.
    const Failure* failed() const { return q_.failed_ ? &*q_.failed_ : nullptr; }
    // Starts a pull, unless one is in flight or pulling ended.
    void pull() { q_.start_pull_locked(); }

   private:
    friend class GatedQueue;
    explicit Pass(GatedQueue& q) : q_(q) {}
    GatedQueue& q_;
  };

  // `make` returns an awaitable of anything an std::optional<Item> can be made from.
  // `place`, when given, says where each task runs.
  template <class MakeFn>
  static std::shared_ptr<GatedQueue> create(const Executor& executor, OnDrain on_drain, Pull pull, MakeFn make,
                                            Place place = {}) {
    return std::make_shared<GatedQueue>(executor, on_drain, std::move(pull), to_item(std::move(make)),
                                        std::move(place));
  }

  // The next result of `poll`, a function (Pass&) -> std::optional<Out> run once per pass until it
  // returns something; none when the call was cancelled.
  template <class Out, class Poll>
  asio::awaitable<std::optional<Out>> next(Poll poll);

  void drain();

  // Number of finished items not yet taken (for tests and diagnostics; stale as soon as it returns).
  std::size_t ready() const {
    std::lock_guard lock(mutex_);
    return finished_.size();
  }

  GatedQueue(const Executor& executor, OnDrain on_drain, Pull pull, Make make, Place place = {})
      : gate_(Gate::create(executor)),
        on_drain_(on_drain),
        pull_(std::move(pull)),
        make_(std::move(make)),
        place_(std::move(place)) {}

 private:
  // Under mutex_: posts a pull to the strand, where its cancellation signal is used (Asio's
  // cancellation slots are not safe to use from two threads at once).
  void start_pull_locked();
  // On the strand.
  void run_pull();
  void pulled(std::optional<PullResult> result);
  void start_task(Pulled pulled);
  // Nobody waits any more, or nobody can: a pull waiting in the source is cancelled.
  void cancel_pull(bool for_good);
  // On the strand: nobody waits, and nobody's leaving will cancel a pull any more.
  bool abandoned() const { return drained_ && !gate_->has_openers(); }

  // One pull: its result, or none when it was cancelled before the source gave something.
  static asio::awaitable<std::optional<PullResult>> pull_once(std::shared_ptr<GatedQueue> self);

  template <class MakeFn>
  static Make to_item(MakeFn make);

  static bool cancel_requested(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
  }

  const std::shared_ptr<Gate> gate_;  // pulls and tasks run through it
  const OnDrain on_drain_;
  const Pull pull_;
  const Make make_;
  const Place place_;
  WaiterList waiters_;  // woken by every finished pull and task

  mutable std::mutex mutex_;
  bool pulling_ = false;           // guarded by mutex_: a pull is in flight
  std::optional<Failure> failed_;  // guarded by mutex_: why pulling ended; final
  std::deque<Item> finished_;      // guarded by mutex_: items not yet taken, oldest first

  // On the strand only.
  bool pull_waiting_ = false;                              // the pull is suspended in the source
  std::shared_ptr<asio::cancellation_signal> pull_cancel_;  // cancels that pull
  bool drained_ = false;
  std::uint64_t next_task_ = 0;
  // A task's cancellation. Its signal is emitted on the task's own executor only (Asio's
  // cancellation slots are not safe to use from two threads at once), and not once it has ended.
  struct TaskCancel {
    asio::cancellation_signal signal;
    bool ended = false;  // on the task's executor
  };
  struct Task {
    std::shared_ptr<TaskCancel> cancel = std::make_shared<TaskCancel>();
    GatedExecutor runs_on;
  };
  // On the strand only: cancels task `id` (on its executor, through the gate like its steps).
  void cancel_task(const Task& task);
  std::map<std::uint64_t, Task> tasks_;  // by task, until it ended
};

// ---- implementation of the templates ----

template <class Pulled, class Item, class Failure>
template <class Out, class Poll>
asio::awaitable<std::optional<Out>> GatedQueue<Pulled, Item, Failure>::next(Poll poll) {
  // Open while this call lives (also when it is cancelled or destroyed).
  struct Waiting {
    std::shared_ptr<GatedQueue> q;
    ~Waiting() {
      if (q->gate_->close()) q->cancel_pull(false);
    }
  };
  gate_->open();
  Waiting waiting{this->shared_from_this()};
  for (;;) {
    if (cancel_requested(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
    std::optional<Out> out;
    std::optional<WaiterList::Ticket> ticket;
    {
      auto hold = waiters_.hold();
      std::lock_guard lock(mutex_);
      // Enrolled before looking, so that an item finishing after the look still wakes this call.
      ticket.emplace(waiters_.enroll());
      Pass pass(*this);
      out = poll(pass);
    }
    if (out) {
      // Let the other calls look again: there may be more than this one item.
      waiters_.wake_all();
      co_return out;
    }
    auto wait = waiters_.async_wait(*ticket, asio::experimental::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(wait);
    if (ec) co_return std::nullopt;
  }
}

template <class Pulled, class Item, class Failure>
void GatedQueue<Pulled, Item, Failure>::drain() {
  gate_->drain();
  asio::post(gate_->strand(), [self = this->shared_from_this()] {
    self->drained_ = true;
    if (self->pull_waiting_) self->pull_cancel_->emit(asio::cancellation_type::terminal);
    if (self->on_drain_ == OnDrain::Cancel) {
      for (auto& [id, task] : self->tasks_) self->cancel_task(task);
    }
  });
}

template <class Pulled, class Item, class Failure>
void GatedQueue<Pulled, Item, Failure>::start_pull_locked() {
  if (pulling_ || failed_) return;
  pulling_ = true;
  asio::post(gate_->strand(), [self = this->shared_from_this()] { self->run_pull(); });
}

template <class Pulled, class Item, class Failure>
void GatedQueue<Pulled, Item, Failure>::run_pull() {
  auto signal = std::make_shared<asio::cancellation_signal>();
  pull_cancel_ = signal;
  auto done = [self = this->shared_from_this(), signal](std::exception_ptr, std::optional<PullResult> r) {
    self->pulled(std::move(r));
  };
  asio::co_spawn(gate_->executor(), pull_once(this->shared_from_this()),
                 asio::bind_cancellation_slot(signal->slot(), std::move(done)));
}

template <class Pulled, class Item, class Failure>
asio::awaitable<std::optional<typename GatedQueue<Pulled, Item, Failure>::PullResult>>
GatedQueue<Pulled, Item, Failure>::pull_once(std::shared_ptr<GatedQueue> self) {
  // Begun after the drain with nobody waiting (drain() and the last call's leaving found it not yet
  // waiting): it would wait in the source for good.
  if (self->abandoned()) co_return std::nullopt;
  self->pull_waiting_ = true;
  auto op = self->pull_();
  auto r = co_await std::move(op);
  self->pull_waiting_ = false;
  if (!r && cancel_requested(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
  co_return std::move(r);
}

template <class Pulled, class Item, class Failure>
void GatedQueue<Pulled, Item, Failure>::pulled(std::optional<PullResult> result) {
  // Runs on the strand (through the gate). A cancelled pull leaves nothing: the next pass pulls again.
  {
    std::lock_guard lock(mutex_);
    pulling_ = false;
    if (result && !*result) failed_ = std::move(*result).error();
  }
  if (result && *result) start_task(std::move(**result));
  waiters_.wake_all();
}

template <class Pulled, class Item, class Failure>
void GatedQueue<Pulled, Item, Failure>::cancel_task(const Task& task) {
  asio::dispatch(task.runs_on, [cancel = task.cancel] {
    if (!cancel->ended) cancel->signal.emit(asio::cancellation_type::all);
  });
}

template <class Pulled, class Item, class Failure>
void GatedQueue<Pulled, Item, Failure>::start_task(Pulled pulled) {
  const std::uint64_t id = next_task_++;
  GatedExecutor runs_on = place_ ? gate_->executor_on(place_(pulled)) : gate_->executor();
  Task& task = tasks_.emplace(id, Task{std::make_shared<TaskCancel>(), runs_on}).first->second;
  auto done = [self = this->shared_from_this(), id, cancel = task.cancel](std::exception_ptr,
                                                                          std::optional<Item> item) {
    // Runs on the task's executor (through the gate). The signal is dropped later, on the strand:
    // its slot is still in use during this call.
    cancel->ended = true;
    asio::post(self->gate_->strand(), [self, id] { self->tasks_.erase(id); });
    if (!item) return;
    {
      std::lock_guard lock(self->mutex_);
      self->finished_.push_back(std::move(*item));
    }
    self->waiters_.wake_all();
  };
  asio::co_spawn(runs_on, make_(std::move(pulled)),
                 asio::bind_cancellation_slot(task.cancel->signal.slot(), std::move(done)));
  // Behind the task's start on its executor: it has begun its first wait by then.
  if (drained_ && on_drain_ == OnDrain::Cancel) cancel_task(task);
}

template <class Pulled, class Item, class Failure>
void GatedQueue<Pulled, Item, Failure>::cancel_pull(bool for_good) {
  asio::post(gate_->strand(), [self = this->shared_from_this(), for_good] {
    // Looked at again here: a call may have come meanwhile, and its pass uses the pull.
    if ((for_good || !self->gate_->has_openers()) && self->pull_waiting_) {
      self->pull_cancel_->emit(asio::cancellation_type::terminal);
    }
  });
}

template <class Pulled, class Item, class Failure>
template <class MakeFn>
typename GatedQueue<Pulled, Item, Failure>::Make GatedQueue<Pulled, Item, Failure>::to_item(MakeFn make) {
  using Made = std::invoke_result_t<MakeFn&, Pulled>;
  if constexpr (std::is_same_v<Made, asio::awaitable<std::optional<Item>>>) {
    return Make(std::move(make));
  } else {
    // The function is copied into each task's frame: it lives as long as the task.
    return [make = std::move(make)](Pulled pulled) {
      return [](MakeFn make, Pulled pulled) -> asio::awaitable<std::optional<Item>> {
        auto op = make(std::move(pulled));
        co_return co_await std::move(op);
      }(make, std::move(pulled));
    };
  }
}

}  // namespace wt::runtime
