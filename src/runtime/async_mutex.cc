/*
 * Passes one lock from Guard to Guard: a release either gives it to the oldest queued waiter or
 * marks it free, decided under the state's mutex.
 */
#include "runtime/async_mutex.h"

namespace wt::runtime {

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

AsyncMutex::~AsyncMutex() { state_->abort(); }

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() noexcept {
  // Emptying state_ first makes a second unlock(), or the destructor after it, do nothing.
  if (auto state = std::move(state_)) state->release();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  if (!state_->try_acquire()) return std::nullopt;
  return Guard(state_);
}

std::size_t AsyncMutex::waiting() const { return state_->queued(); }

bool AsyncMutex::State::try_acquire() {
  std::lock_guard lock(mutex_);
  return try_acquire_locked();
}

void AsyncMutex::State::release() noexcept {
  std::shared_ptr<detail::Waiter> next;
  {
    std::lock_guard lock(mutex_);
    next = pop_front_locked();
    // With a waiter the lock stays taken: it passes to that waiter, whose Guard is made below.
    if (!next) locked_ = false;
  }
  // Runs after mutex_ is dropped, because completing builds the new Guard and posts to the
  // handler's executor.
  if (next) next->complete({});
}

}  // namespace wt::runtime
