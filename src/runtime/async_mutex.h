#pragma once
// AsyncMutex: a mutex for coroutines that serves its waiters in arrival order.
//
//   runtime::AsyncMutex m;
//   auto guard = co_await m.lock();                 // waits without blocking a thread
//   if (auto g = m.try_lock()) { ... }              // never waits
//   auto r = co_await (m.lock() || runtime::sleep_until(deadline));   // gives up at the deadline
//
// Contract:
// - FIFO, no barging: a waiter gets the lock in the order its lock operation started; unlocking
//   hands the lock straight to the oldest waiter, so try_lock() fails while anyone waits.
// - The handed-over waiter is resumed by posting to its handler's associated executor (the
//   coroutine's executor for `lock()`), never inline inside the unlock.
// - A waiter whose operation is cancelled through its cancellation slot (any cancellation type;
//   `||` of asio::experimental::awaitable_operators does this) leaves the queue and completes with
//   asio::error::operation_aborted. If the lock had already been handed to it, the Guard it then
//   receives (and drops) passes the lock on: the lock is never lost.
// - A Guard handed to a waiter whose execution context is destroyed before it runs is released.
// - Every member may be called from any thread. A Guard may outlive its mutex (it keeps the shared
//   state alive). Destroying the mutex completes its remaining waiters with operation_aborted.
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/detail/wait_queue.h"

namespace wt::runtime {

class AsyncMutex {
  class State;

 public:
  // Ownership of the lock. Movable; destruction or unlock() releases the lock (handing it to the
  // next waiter). An empty Guard owns nothing.
  class Guard {
   public:
    Guard() noexcept = default;
    Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock() noexcept;
    bool owns_lock() const noexcept { return state_ != nullptr; }
    explicit operator bool() const noexcept { return owns_lock(); }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Completes with (error_code, Guard): no error and an owning Guard, or operation_aborted and an
  // empty Guard when cancelled or when the mutex was destroyed.
  template <class Token>
  auto async_lock(Token&& token);

  // `co_await m.lock()` yields the Guard; throws asio::system_error(operation_aborted) only when
  // cancelled or when the mutex is destroyed during the wait.
  asio::awaitable<Guard> lock();

  // The lock if it is free and nobody waits; never waits.
  std::optional<Guard> try_lock();

  // Number of queued waiters (for tests and diagnostics; stale as soon as it returns).
  std::size_t waiting() const;

 private:
  class State : public detail::WaitQueue {
   public:
    // Under mutex_: takes the lock if it is free.
    bool try_acquire_locked() {
      if (locked_) return false;
      locked_ = true;
      return true;
    }
    bool try_acquire();
    void release() noexcept;
    void abort() { abort_all(); }
    std::size_t queued() const { return waiting(); }

   private:
    bool locked_ = false;  // guarded by mutex_; true while a Guard exists or is being handed over
  };

  std::shared_ptr<State> state_;
};

template <class Token>
auto AsyncMutex::async_lock(Token&& token) {
  return asio::async_initiate<Token, void(std::error_code, Guard)>(
      [](auto handler, std::shared_ptr<State> state) {
        State& s = *state;
        s.start(
            std::move(handler), [&s] { return s.try_acquire_locked(); },
            [state = std::move(state)](auto h, std::error_code ec) {
              Guard guard = ec ? Guard() : Guard(state);
              return [h = std::move(h), ec, guard = std::move(guard)]() mutable {
                std::move(h)(ec, std::move(guard));
              };
            });
      },
      token, state_);
}

inline asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() { return async_lock(asio::use_awaitable); }

}  // namespace wt::runtime
