#include "runtime/gate.h"

#include <asio/post.hpp>

namespace wt::runtime {

std::shared_ptr<Gate> Gate::create(const asio::any_io_executor& executor) {
  return std::make_shared<Gate>(executor);
}

void Gate::submit(Work work, const Strand& on) {
  std::unique_lock lock(mutex_);
  // While held steps are being passed on, later ones queue behind them.
  if (!open_locked() || releasing_) {
    held_.push_back(Held{on, std::move(work)});
    return;
  }
  lock.unlock();
  asio::post(on, [self = shared_from_this(), on, work = std::move(work)]() mutable { self->run(std::move(work), on); });
}

void Gate::run(Work work, const Strand& on) {
  {
    std::lock_guard lock(mutex_);
    if (!open_locked()) {
      held_.push_back(Held{on, std::move(work)});
      return;
    }
  }
  work();
}

void Gate::open() {
  std::unique_lock lock(mutex_);
  ++openers_;
  release(lock);
}

bool Gate::close() {
  std::lock_guard lock(mutex_);
  return --openers_ == 0;
}

void Gate::drain() {
  std::unique_lock lock(mutex_);
  drained_ = true;
  release(lock);
}

bool Gate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_locked();
}

bool Gate::has_openers() const {
  std::lock_guard lock(mutex_);
  return openers_ > 0;
}

void Gate::release(std::unique_lock<std::mutex>& lock) {
  if (releasing_) return;  // the thread passing them on takes these too
  releasing_ = true;
  while (!held_.empty()) {
    std::deque<Held> steps = std::move(held_);
    held_.clear();
    // Posted without the lock: a context that was shut down destroys a step at once, and
    // destroying a coroutine's step may submit the next one to this gate.
    lock.unlock();
    for (Held& h : steps) {
      asio::post(h.on, [self = shared_from_this(), on = h.on, work = std::move(h.work)]() mutable {
        self->run(std::move(work), on);
      });
    }
    lock.lock();
  }
  releasing_ = false;
}

}  // namespace wt::runtime
