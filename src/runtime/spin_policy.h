#pragma once
// Polling instead of sleeping: a thread that runs out of work (a worker, or a JavaScript thread
// whose Promises are pending) may keep looking for more for a short budget, so that work arriving
// meanwhile costs no wake-up of a sleeping thread by the kernel: tens of microseconds on some
// virtual machines, where a request/response round trip crosses six threads in turn. Two rules
// keep the polling from costing more than it saves:
// - SpinPermits: a thread polls only while some core is left for the threads doing the work: fewer
//   of the process's threads are awake (running or polling) than it has cores, and no more poll at
//   once than spin_capacity() allows. Workers and JavaScript threads say when they sleep and when
//   they wake (Awake); threads of other processes are not seen;
// - SpinBackoff: a thread whose waits keep lasting longer than the budget polls before fewer and
//   fewer of them (one in 2, 4, ... 64), and before every wait again as soon as one ends within the
//   budget. A server with steady but sparse traffic so spends almost nothing on polling.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace wt::runtime {

// How long a poller waits between two polls that found nothing, spinning on the CPU's pause hint.
inline constexpr std::chrono::nanoseconds kPollInterval{2'000};

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

class SpinPermits;

// One thread's right to poll; given back when destroyed. Empty when none was to be had.
class SpinPermit {
 public:
  SpinPermit() = default;
  SpinPermit(SpinPermit&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
  SpinPermit& operator=(SpinPermit&& other) noexcept;
  SpinPermit(const SpinPermit&) = delete;
  SpinPermit& operator=(const SpinPermit&) = delete;
  ~SpinPermit() { reset(); }

  explicit operator bool() const noexcept { return owner_ != nullptr; }
  void reset() noexcept;

 private:
  friend class SpinPermits;
  explicit SpinPermit(SpinPermits* owner) : owner_(owner) {}
  SpinPermits* owner_ = nullptr;
};

class SpinPermits {
 public:
  SpinPermits(unsigned capacity, unsigned cores) : capacity_(capacity), cores_(cores) {}
  SpinPermits(const SpinPermits&) = delete;
  SpinPermits& operator=(const SpinPermits&) = delete;

  // A permit when fewer than `capacity` are out and fewer threads than `cores` are awake (the
  // caller, awake, among them); else an empty one. Never waits.
  SpinPermit try_take() noexcept;
  unsigned out() const noexcept { return out_.load(std::memory_order_relaxed); }
  int awake() const noexcept { return awake_.load(std::memory_order_relaxed); }

 private:
  friend class SpinPermit;
  friend class Awake;
  void give_back() noexcept { out_.fetch_sub(1, std::memory_order_release); }

  const unsigned capacity_;
  const unsigned cores_;
  std::atomic<unsigned> out_{0};
  std::atomic<int> awake_{0};  // threads counted by an Awake that is awake
};

// Counts its thread among the awake ones of `permits` from construction (or wake()) to
// destruction (or sleep()). A worker sleeps while it parks in its reactor; a JavaScript thread
// while its event loop waits in its poll.
class Awake {
 public:
  explicit Awake(SpinPermits& permits) : permits_(permits) { wake(); }
  Awake(const Awake&) = delete;
  Awake& operator=(const Awake&) = delete;
  ~Awake();

  // Makes this the calling thread's Awake for wake_current(), until it is destroyed.
  void bind_to_thread() noexcept;
  // Counts the calling thread awake again if it has an Awake that sleeps. A parked worker's
  // reactor runs the first handler before the worker sees that it woke; the handlers that may run
  // long (a socket's packets, a connection's, the binding's calls) say so here, so the permits do
  // not count a core as free while they run.
  static void wake_current() noexcept;

  void wake() noexcept {
    if (!awake_) permits_.awake_.fetch_add(1, std::memory_order_relaxed);
    awake_ = true;
  }
  void sleep() noexcept {
    if (awake_) permits_.awake_.fetch_sub(1, std::memory_order_relaxed);
    awake_ = false;
  }

 private:
  SpinPermits& permits_;
  bool awake_ = false;
};

// A request/response round trip between two ends of one process hands over between three threads
// in turn: the JavaScript thread and each end's worker.
inline constexpr unsigned kRoundTripThreads = 3;

// How many threads may poll at once where the process may run on `cores`: half of them, but
// kRoundTripThreads where there are that many and a core besides; one core fewer than there are,
// and at least one. (On 4 cores, three pollers doubled request/response against two.)
unsigned spin_capacity(unsigned cores);

// The process's permits, shared by the runtime's workers and the JavaScript threads:
// spin_capacity() of the cores the process may run on, while fewer threads than those cores are
// awake.
SpinPermits& spin_permits();

// One thread's record of how its waits ended. Not thread-safe: each thread keeps its own.
class SpinBackoff {
 public:
  static constexpr unsigned kMaxSkipShift = 6;  // at most 63 waits in a row without polling

  // Whether to poll before this wait.
  bool should_poll() noexcept {
    if (skip_ == 0) return true;
    --skip_;
    return false;
  }
  // How the wait ended: `within_budget` when work came within the budget, polled for or not.
  void waited(bool within_budget) noexcept {
    if (within_budget) {
      misses_ = 0;
      skip_ = 0;
      return;
    }
    if (misses_ < kMaxSkipShift) ++misses_;
    skip_ = (1u << misses_) - 1;
  }

 private:
  unsigned misses_ = 0;  // waits in a row that outlasted the budget, up to kMaxSkipShift
  unsigned skip_ = 0;    // waits left before the next poll
};

}  // namespace wt::runtime
