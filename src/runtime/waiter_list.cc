/*
 * Each wake raises a generation number and completes all queued waiters, while enroll() hands out
 * a ticket with the current number. Wakes that arrive during a hold are merged into one, done when
 * the last hold ends. The shared State lets a Hold end after its list is gone.
 */
#include "runtime/waiter_list.h"

namespace wt::runtime {

WaiterList::WaiterList() : state_(std::make_shared<State>()) {}

WaiterList::~WaiterList() { state_->abort(); }

WaiterList::Ticket WaiterList::enroll() { return Ticket(state_->current_generation()); }

void WaiterList::wake_all() { state_->wake(); }

WaiterList::Hold WaiterList::hold() {
  state_->add_hold();
  return Hold(state_);
}

std::size_t WaiterList::waiting() const { return state_->queued(); }

WaiterList::Hold& WaiterList::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void WaiterList::Hold::release() noexcept {
  // Emptying state_ first makes a second release() do nothing.
  if (auto state = std::move(state_)) state->end_hold();
}

std::uint64_t WaiterList::State::current_generation() {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::vector<std::shared_ptr<detail::Waiter>> WaiterList::State::wake_locked() {
  // Raised under the lock that also empties the queue, so both change as one step.
  ++generation_;
  return take_all_locked();
}

void WaiterList::State::wake() {
  std::vector<std::shared_ptr<detail::Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    if (holds_ > 0) {
      deferred_ = true;
      return;
    }
    woken = wake_locked();
  }
  // Completed after the unlock, so a completion may use this list again.
  for (auto& w : woken) w->complete({});
}

void WaiterList::State::add_hold() {
  std::lock_guard lock(mutex_);
  ++holds_;
}

void WaiterList::State::end_hold() noexcept {
  std::vector<std::shared_ptr<detail::Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    // With two holds and a deferred wake, the first release leaves 1 and returns; the second
    // wakes.
    if (--holds_ > 0 || !deferred_) return;
    deferred_ = false;
    woken = wake_locked();
  }
  for (auto& w : woken) w->complete({});
}

}  // namespace wt::runtime
