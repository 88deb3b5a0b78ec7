#pragma once
// WaiterList: waiting tasks woken all at once, with holds that defer wake-ups.
//
//   co_await list.wait();                 // until the next wake_all()
//   list.wake_all();                      // wakes every task registered so far
//
//   auto ticket = list.enroll();          // register first ...
//   ... look for work; arrange for wake_all() when some appears ...
//   co_await list.wait(ticket);           // ... then wait: a wake-up after enroll() is not lost
//
//   { auto hold = list.hold(); ... }      // wake_all() calls meanwhile are delivered at the end
//
// Contract:
// - wake_all() wakes every waiter enrolled before it, whether it is already waiting or not yet: a
//   wait on a ticket taken before some wake_all() completes at once. Waiters enrolled after it are
//   not woken by it.
// - While at least one Hold is alive, wake_all() only records that a wake-up is due; when the last
//   Hold ends, one wake-up is delivered (to everyone enrolled by then), however many were recorded.
// - Woken tasks are resumed by posting to their handlers' associated executors (the coroutine's
//   executor for `wait()`), never inline inside wake_all() or the end of a hold.
// - A wait cancelled through its cancellation slot (any type; `||` of the awaitable operators
//   does this) leaves the list and completes with asio::error::operation_aborted.
// - Every member may be called from any thread. Destroying the list completes its remaining
//   waiters with operation_aborted; a Hold may outlive the list.
#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/detail/wait_queue.h"

namespace wt::runtime {

class WaiterList {
  class State;

 public:
  // A registration: the wake-ups that count for a wait on it are those after enroll().
  // A plain value; dropping it unused costs nothing. Use it only with the list that issued it.
  class Ticket {
   public:
    Ticket() = delete;

   private:
    friend class WaiterList;
    explicit Ticket(std::uint64_t generation) noexcept : generation_(generation) {}
    std::uint64_t generation_;
  };

  // Defers wake-ups while alive. Movable.
  class Hold {
   public:
    Hold() noexcept = default;
    Hold(Hold&& other) noexcept : state_(std::move(other.state_)) {}
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    // Ends the hold now (delivering a deferred wake-up if this was the last hold).
    void release() noexcept;
    explicit operator bool() const noexcept { return state_ != nullptr; }

   private:
    friend class WaiterList;
    explicit Hold(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  WaiterList();
  ~WaiterList();
  WaiterList(const WaiterList&) = delete;
  WaiterList& operator=(const WaiterList&) = delete;

  Ticket enroll();

  // Completes with (error_code) at the first wake-up after the ticket was taken; operation_aborted
  // when cancelled or when the list is destroyed.
  template <class Token>
  auto async_wait(Ticket ticket, Token&& token);

  // `co_await list.wait(ticket)`; throws asio::system_error(operation_aborted) only when cancelled
  // or when the list is destroyed during the wait.
  asio::awaitable<void> wait(Ticket ticket);
  // Enrolls and waits: until the next wake-up.
  asio::awaitable<void> wait();

  void wake_all();
  Hold hold();

  // Number of queued waiters (for tests and diagnostics; stale as soon as it returns).
  std::size_t waiting() const;

 private:
  class State : public detail::WaitQueue {
   public:
    std::uint64_t generation_ = 0;  // guarded by mutex_: number of wake-ups delivered
    unsigned holds_ = 0;            // guarded by mutex_: live holds
    bool deferred_ = false;         // guarded by mutex_: a wake-up arrived during a hold

    std::uint64_t current_generation();
    void wake();
    void add_hold();
    void end_hold() noexcept;
    void abort() { abort_all(); }
    std::size_t queued() const { return waiting(); }

   private:
    // Under mutex_: delivers one wake-up; returns the waiters to complete once unlocked.
    std::vector<std::shared_ptr<detail::Waiter>> wake_locked();
  };

  std::shared_ptr<State> state_;
};

template <class Token>
auto WaiterList::async_wait(Ticket ticket, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code)>(
      [](auto handler, std::shared_ptr<State> state, std::uint64_t generation) {
        State& s = *state;
        s.start(
            std::move(handler), [&s, generation] { return s.generation_ != generation; },
            [](auto h, std::error_code ec) {
              return [h = std::move(h), ec]() mutable { std::move(h)(ec); };
            });
      },
      token, state_, ticket.generation_);
}

inline asio::awaitable<void> WaiterList::wait(Ticket ticket) { return async_wait(ticket, asio::use_awaitable); }
inline asio::awaitable<void> WaiterList::wait() { return wait(enroll()); }

}  // namespace wt::runtime
