#include "runtime/gate.h"

#include <asio/post.hpp>

namespace wt::runtime {

std::shared_ptr<Gate> Gate::create(const asio::any_io_executor& executor) {
  return std::make_shared<Gate>(executor);
}

void Gate::submit(Work work) {
  std::unique_lock lock(mutex_);
  if (!open_locked()) {
    held_.push_back(std::move(work));
    return;
  }
  lock.unlock();
  asio::post(strand_, [self = shared_from_this(), work = std::move(work)]() mutable { self->run(std::move(work)); });
}

void Gate::run(Work work) {
  {
    std::lock_guard lock(mutex_);
    if (!open_locked()) {
      held_.push_back(std::move(work));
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
  for (auto& w : held_) {
    asio::post(strand_, [self = shared_from_this(), work = std::move(w)]() mutable { self->run(std::move(work)); });
  }
  held_.clear();
}

}  // namespace wt::runtime
