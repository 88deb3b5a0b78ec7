/*
 * Keeps two atomic counts, permits out and threads awake, which try_take() checks before it lets a
 * thread poll.
 */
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

namespace {
thread_local Awake* current_awake = nullptr;
}  // namespace

Awake::~Awake() {
  // Compares the destroying thread's own pointer, so a bound Awake must be destroyed on the thread
  // it was bound to.
  if (current_awake == this) current_awake = nullptr;
  sleep();
}

void Awake::bind_to_thread() noexcept { current_awake = this; }

void Awake::wake_current() noexcept {
  if (current_awake != nullptr) current_awake->wake();
}

SpinPermit SpinPermits::try_take() noexcept {
  // Loaded apart from the exchange below, so the awake limit is approximate while the permit limit
  // is exact.
  if (awake_.load(std::memory_order_relaxed) >= static_cast<int>(cores_)) return SpinPermit();
  unsigned out = out_.load(std::memory_order_relaxed);
  // A failed exchange reloads `out`, so capacity is checked again before each try.
  do {
    if (out >= capacity_) return SpinPermit();
  } while (!out_.compare_exchange_weak(out, out + 1, std::memory_order_acquire, std::memory_order_relaxed));
  return SpinPermit(this);
}

unsigned spin_capacity(unsigned cores) {
  if (cores <= 1) return 1;
  // 2 cores give min(1, 3) = 1, 4 give min(3, 3) = 3, 16 give min(15, 8) = 8.
  return std::min(cores - 1, std::max(kRoundTripThreads, cores / 2));
}

SpinPermits& spin_permits() {
  // Never destroyed: a worker detached at exit may still give its permit back.
  static SpinPermits* permits = [] {
    const unsigned cores = usable_cores();
    return new SpinPermits(spin_capacity(cores), cores);
  }();
  return *permits;
}

}  // namespace wt::runtime
