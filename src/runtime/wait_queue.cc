#include "runtime/detail/wait_queue.h"

namespace wt::runtime::detail {

asio::execution_context::id WaitRegistry::id;

void Waiter::unregister() noexcept {
  if (registry_ != nullptr) registry_->remove(*this);
}

bool WaitRegistry::add(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return false;
  waiter->registry_pos_ = waiters_.insert(waiters_.end(), waiter);
  waiter->registered_ = true;
  return true;
}

void WaitRegistry::remove(Waiter& waiter) noexcept {
  std::shared_ptr<Waiter> last_ref;  // dropped after the unlock
  std::lock_guard lock(mutex_);
  if (!waiter.registered_) return;
  waiter.registered_ = false;
  last_ref = std::move(*waiter.registry_pos_);
  waiters_.erase(waiter.registry_pos_);
}

void WaitRegistry::shutdown() {
  std::list<std::shared_ptr<Waiter>> parked;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    parked.swap(waiters_);
    for (auto& w : parked) w->registered_ = false;
  }
  // Unlink everything first, then destroy the handlers: destroying a coroutine frame may release
  // locks or destroy queues, and must find none of this context's waiters still queued.
  std::vector<std::shared_ptr<Waiter>> doomed;
  for (auto& w : parked) {
    if (auto queue = w->queue_.lock(); queue && queue->unlink(*w)) doomed.push_back(w);
  }
  parked.clear();
  for (auto& w : doomed) w->discard();
}

void WaitQueue::CancelHook::operator()(asio::cancellation_type) const {
  auto w = waiter.lock();
  auto q = queue.lock();
  if (w && q) q->cancel(w);
}

std::size_t WaitQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

bool WaitQueue::link_locked(const std::shared_ptr<Waiter>& waiter) {
  // Looked up only here, so an operation that completes at once costs no registry work.
  waiter->registry_ = &waiter->registry();
  if (!waiter->registry_->add(waiter)) return false;
  waiter->queue_pos_ = waiters_.insert(waiters_.end(), waiter);
  waiter->phase_ = Waiter::Phase::Queued;
  return true;
}

std::shared_ptr<Waiter> WaitQueue::pop_front_locked() {
  if (waiters_.empty()) return nullptr;
  auto w = std::move(waiters_.front());
  waiters_.pop_front();
  w->phase_ = Waiter::Phase::Done;
  return w;
}

std::vector<std::shared_ptr<Waiter>> WaitQueue::take_all_locked() {
  std::vector<std::shared_ptr<Waiter>> out;
  out.reserve(waiters_.size());
  for (auto& w : waiters_) {
    w->phase_ = Waiter::Phase::Done;
    out.push_back(std::move(w));
  }
  waiters_.clear();
  return out;
}

void WaitQueue::abort_all() {
  std::vector<std::shared_ptr<Waiter>> doomed;
  {
    std::lock_guard lock(mutex_);
    doomed = take_all_locked();
  }
  for (auto& w : doomed) w->complete(asio::error::operation_aborted);
}

void WaitQueue::cancel(const std::shared_ptr<Waiter>& waiter) {
  {
    std::lock_guard lock(mutex_);
    switch (waiter->phase_) {
      case Waiter::Phase::Idle:
        // Still being started on another thread: it completes as aborted when it gets here.
        waiter->cancel_requested_ = true;
        return;
      case Waiter::Phase::Done:
        return;
      case Waiter::Phase::Queued:
        waiters_.erase(waiter->queue_pos_);
        waiter->phase_ = Waiter::Phase::Done;
        break;
    }
  }
  waiter->complete(asio::error::operation_aborted);
}

bool WaitQueue::unlink(Waiter& waiter) {
  std::shared_ptr<Waiter> last_ref;  // dropped after the unlock
  std::lock_guard lock(mutex_);
  if (waiter.phase_ != Waiter::Phase::Queued) return false;
  last_ref = std::move(*waiter.queue_pos_);
  waiters_.erase(waiter.queue_pos_);
  waiter.phase_ = Waiter::Phase::Done;
  return true;
}

}  // namespace wt::runtime::detail
