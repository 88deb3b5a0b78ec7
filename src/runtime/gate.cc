#include "runtime/gate.h"

#include <asio/post.hpp>

namespace wt::runtime {

std::shared_ptr<Gate> Gate::create(const asio::any_io_executor& executor) {
  return std::make_shared<Gate>(executor);
}

void Gate::submit(Work work, const Strand& on) {
  std::unique_lock lock(mutex_);
  if (!open_locked()) {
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
  std::lock_guard lock(mutex_);
  ++openers_;
  release_locked();
}

bool Gate::close() {
  std::lock_guard lock(mutex_);
  return --openers_ == 0;
}

void Gate::drain() {
  std::lock_guard lock(mutex_);
  drained_ = true;
  release_locked();
}

bool Gate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_locked();
}

bool Gate::has_openers() const {
  std::lock_guard lock(mutex_);
  return openers_ > 0;
}

void Gate::release_locked() {
  for (Held& h : held_) {
    asio::post(h.on, [self = shared_from_this(), on = h.on, work = std::move(h.work)]() mutable {
      self->run(std::move(work), on);
    });
  }
  held_.clear();
}

}  // namespace wt::runtime
