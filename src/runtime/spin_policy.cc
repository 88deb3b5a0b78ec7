#include "runtime/spin_policy.h"

#include <algorithm>

#include "runtime/worker_settings.h"

namespace wt::runtime {

SpinPermit& SpinPermit::operator=(SpinPermit&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = other.owner_;
    other.owner_ = nullptr;
  }
  return *this;
}

void SpinPermit::reset() noexcept {
  if (owner_ != nullptr) owner_->give_back();
  owner_ = nullptr;
}

SpinPermit SpinPermits::try_take() noexcept {
  if (awake_.load(std::memory_order_relaxed) >= static_cast<int>(cores_)) return SpinPermit();
  unsigned out = out_.load(std::memory_order_relaxed);
  do {
    if (out >= capacity_) return SpinPermit();
  } while (!out_.compare_exchange_weak(out, out + 1, std::memory_order_acquire, std::memory_order_relaxed));
  return SpinPermit(this);
}

SpinPermits& spin_permits() {
  // Never destroyed: a worker detached at exit may still give its permit back.
  static SpinPermits* permits = [] {
    const unsigned cores = usable_cores();
    return new SpinPermits(std::max(1u, cores / 2), cores);
  }();
  return *permits;
}

}  // namespace wt::runtime
