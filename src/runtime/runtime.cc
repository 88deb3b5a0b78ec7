#include "runtime/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "runtime/spin_policy.h"
#include "runtime/worker_settings.h"

namespace wt::runtime {

namespace detail {

// The io_contexts and their workers: one io_context per worker, so that a connection's handlers
// (bound to one context) stay on one thread and its caches, and a post wakes exactly the thread that
// runs it. Shared by the handles (which count the runtime's users), the workers themselves and
// anchors; so it is freed by whichever of them lets go last, which may be a detached worker after
// shutdown.
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(unsigned threads, std::chrono::nanoseconds spin) : threads_(threads), spin_(spin) {
    for (unsigned i = 0; i < threads_; ++i) {
      contexts_.push_back(std::make_unique<Context>());
      work_.push_back(asio::make_work_guard(*contexts_.back()));
    }
  }

  // Objects of one context refer to another's services (a connection on one worker to its
  // endpoint's registry on another), so every context's pending work is destroyed before any
  // context's services are.
  ~Core() {
    for (auto& io : contexts_) io->shutdown();
    for (auto& io : contexts_) io->destroy();
  }

  void start() {
    std::lock_guard lock(mutex_);
    exited_.assign(threads_, false);
    for (unsigned i = 0; i < threads_; ++i) {
      workers_.emplace_back([self = shared_from_this(), i]() mutable { run_worker(std::move(self), i); });
    }
  }

  bool on_own_worker() const noexcept { return current_worker.core == this; }

  // Stops the io_contexts and joins the workers that finish by `deadline` (none are waited for when
  // called on a worker); the others are detached.
  ShutdownReport shutdown(Clock::time_point deadline, bool on_own_worker) {
    work_.clear();
    for (auto& io : contexts_) io->stop();
    std::unique_lock lock(mutex_);
    ShutdownReport report;
    if (!on_own_worker) exited_cv_.wait_until(lock, deadline, [&] { return exited_count_ == threads_; });
    for (unsigned i = 0; i < threads_; ++i) {
      // A worker that has exited its run loop only has its return left: joining it is immediate.
      if (exited_[i] && !on_own_worker) {
        workers_[i].join();
        ++report.joined;
      } else {
        workers_[i].detach();
        ++report.detached;
      }
    }
    return report;
  }

  // At process exit: stops the io_contexts and waits until `deadline` for the workers to leave
  // their run loops, so that no handler runs while static objects are destroyed. Joins nothing and
  // destroys nothing: the process is ending, and the workers are detached so that no thread object
  // is left joinable.
  void stop_for_exit(Clock::time_point deadline) {
    for (auto& io : contexts_) io->stop();
    std::unique_lock lock(mutex_);
    if (!on_own_worker()) exited_cv_.wait_until(lock, deadline, [&] { return exited_count_ == threads_; });
    for (auto& worker : workers_) {
      if (worker.joinable()) worker.detach();
    }
  }

  asio::io_context& io(std::size_t index) noexcept { return *contexts_[index % threads_]; }

  // The calling worker's own context; from any other thread the next one in turn.
  asio::io_context& pick() noexcept {
    if (on_own_worker()) return io(current_worker.index);
    return io(next_.fetch_add(1, std::memory_order_relaxed));
  }

  // The index of `context` among this runtime's, if it is one of them.
  std::optional<std::size_t> index_of(const asio::execution_context& context) const noexcept {
    for (std::size_t i = 0; i < contexts_.size(); ++i) {
      if (contexts_[i].get() == &context) return i;
    }
    return std::nullopt;
  }

  unsigned threads() const noexcept { return threads_; }

  // The number of live Handles. 0 means shutting down or shut down: no new handle may join.
  std::atomic<std::size_t> handles{0};

 private:
  struct Worker {
    const Core* core = nullptr;
    unsigned index = 0;
  };
  static thread_local Worker current_worker;

  static void run_worker(std::shared_ptr<Core> self, unsigned index) {
    current_worker = Worker{self.get(), index};
    pthread_setname_np(pthread_self(), "wt-worker");  // how top, perf and gdb show it
    {
      asio::io_context& io = self->io(index);
      EnterGuard entered(io.get_executor());
      for (;;) {
        try {
          serve(io, self->spin_);
          break;
        } catch (...) {
          // A handler let an exception escape; the worker keeps serving the others.
        }
      }
    }
    {
      std::lock_guard lock(self->mutex_);
      self->exited_[index] = true;
      ++self->exited_count_;
    }
    self->exited_cv_.notify_all();
    current_worker = Worker{};
    // When detached, this may be the last reference: the io_contexts are then destroyed here, with
    // every task still suspended on them.
    self.reset();
  }

  // Runs `io` until it is stopped. With a spin budget, a worker that runs out of handlers may keep
  // polling its context (ready handlers, then the reactor without blocking) for up to `spin`
  // before it parks in the reactor: work posted or a packet arriving meanwhile is taken at once,
  // without the kernel waking a parked thread. While it polls, Asio counts the reactor as
  // interrupted, so a thread posting to it writes no wake-up either. It polls only with one of the
  // process's permits, and less often while its waits outlast the budget (spin_policy.h).
  static void serve(asio::io_context& io, std::chrono::nanoseconds spin) {
    if (spin.count() <= 0) {
      io.run();
      return;
    }
    SpinBackoff backoff;
    Awake awake(spin_permits());
    awake.bind_to_thread();
    while (!io.stopped()) {
      while (io.poll() > 0) {
      }
      if (io.stopped()) return;
      const auto idle_since = Clock::now();
      if (backoff.should_poll() && poll_for(io, spin)) {
        backoff.waited(true);
        continue;
      }
      awake.sleep();
      if (io.run_one() == 0) return;  // stopped, or no work is left
      awake.wake();
      backoff.waited(Clock::now() - idle_since <= spin);
    }
  }

  // Polls `io` for up to `spin` with a permit; true when a handler ran meanwhile.
  static bool poll_for(asio::io_context& io, std::chrono::nanoseconds spin) {
    SpinPermit permit = spin_permits().try_take();
    if (!permit) return false;
    const auto until = Clock::now() + spin;
    for (;;) {
      if (io.poll() > 0) return true;
      if (io.stopped()) return false;
      // A breath between polls: fewer system calls and less contention with the threads posting.
      const auto next = Clock::now() + kPollInterval;
      if (next >= until) return false;
      while (Clock::now() < next) cpu_relax();
    }
  }

  // Hint 1: one thread runs each context, so it never wakes another to share its queue.
  class Context : public asio::io_context {
   public:
    Context() : asio::io_context(1) {}
    using asio::io_context::destroy;
    using asio::io_context::shutdown;
  };

  const unsigned threads_;
  const std::chrono::nanoseconds spin_;  // how long an idle worker polls before it parks
  std::vector<std::unique_ptr<Context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::atomic<std::size_t> next_{0};

  std::mutex mutex_;
  std::condition_variable exited_cv_;
  std::vector<std::thread> workers_;  // guarded by mutex_ once started
  std::vector<bool> exited_;          // guarded by mutex_
  unsigned exited_count_ = 0;         // guarded by mutex_
};

thread_local Core::Worker Core::current_worker;

}  // namespace detail

namespace {

std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}

// The running runtime, if any. Guarded by slot_mutex().
std::shared_ptr<detail::Core>& slot() {
  static std::shared_ptr<detail::Core> core;
  return core;
}

// Takes another handle on `core` unless its count already reached zero.
bool try_join(detail::Core& core) {
  std::size_t n = core.handles.load();
  while (n > 0) {
    if (core.handles.compare_exchange_weak(n, n + 1)) return true;
  }
  return false;
}

thread_local EnterGuard* innermost = nullptr;

// A one-shot flag that a thread can wait for with a deadline.
class Flag {
 public:
  void raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    cv_.notify_all();
  }
  void wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace

Handle::Handle(std::shared_ptr<detail::Core> adopted) noexcept : core_(std::move(adopted)) {}

Handle::Handle(const Handle& other) noexcept : core_(other.core_) {
  if (core_) core_->handles.fetch_add(1);
}

Handle& Handle::operator=(const Handle& other) noexcept {
  if (this != &other) {
    Handle copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Handle::Handle(Handle&& other) noexcept : core_(std::move(other.core_)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
  }
  return *this;
}

Handle::~Handle() { release(); }

asio::io_context::executor_type Handle::executor() const noexcept { return core_->pick().get_executor(); }

std::shared_ptr<asio::io_context> Handle::anchor() const noexcept {
  return std::shared_ptr<asio::io_context>(core_, &core_->io(0));
}

std::size_t Handle::threads() const noexcept { return core_->threads(); }

std::optional<ShutdownReport> Handle::release() noexcept {
  auto core = std::move(core_);
  if (!core || core->handles.fetch_sub(1) != 1) return std::nullopt;
  const auto deadline = Clock::now() + kShutdownLimit;
  {
    std::lock_guard lock(slot_mutex());
    if (slot() == core) slot().reset();
  }
  if (core->on_own_worker()) return core->shutdown(deadline, true);  // the workers hold the core
  const ShutdownReport report = core->shutdown(deadline, false);
  // Usually this is the last reference, and dropping it destroys the io_context with the tasks still
  // suspended on it. That is done on a thread of its own, waited for within the same limit, because
  // it may block: Asio's resolver joins its lookup thread, which may be inside getaddrinfo().
  auto dropped = std::make_shared<Flag>();
  try {
    std::thread([core = std::move(core), dropped]() mutable {
      core.reset();
      dropped->raise();
    }).detach();
  } catch (const std::system_error&) {
    return report;  // no thread to be had: the reference was dropped right here
  }
  dropped->wait_until(deadline);
  return report;
}

namespace {

// The runtime as stop_at_exit() left it, kept for the rest of the process (reachable, so no leak).
std::shared_ptr<detail::Core>* g_kept_at_exit = nullptr;

// Runs at exit(), before the static objects made before it was registered are destroyed: Asio's
// and the standard library's error categories among them, which the workers' handlers use. A
// script's process.exit() ends the process without any environment cleanup, so the runtime
// would otherwise still be running then.
void stop_at_exit() {
  std::shared_ptr<detail::Core> core;
  {
    std::lock_guard lock(slot_mutex());
    core = slot();
  }
  if (!core) return;
  core->stop_for_exit(Clock::now() + kShutdownLimit);
  // Kept for the rest of the process: destroying the io_contexts now would run the destructors of
  // the tasks suspended on them, in a process that is tearing its objects down.
  g_kept_at_exit = new std::shared_ptr<detail::Core>(std::move(core));
}

void stop_runtime_at_exit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Made before the handler is registered, so destroyed after it runs.
    (void)std::system_category();
    (void)std::generic_category();
    (void)asio::error::get_misc_category();
    (void)asio::error::get_netdb_category();
    (void)asio::error::get_addrinfo_category();
    (void)slot_mutex();
    (void)slot();
    std::atexit(stop_at_exit);
  });
}

}  // namespace

Handle acquire() {
  stop_runtime_at_exit();
  std::lock_guard lock(slot_mutex());
  if (auto& core = slot(); core && try_join(*core)) return Handle(core);
  const Settings& settings = runtime::settings();
  const unsigned threads = settings.workers.value_or(std::max(2u, usable_cores()));
  auto core = std::make_shared<detail::Core>(threads, settings.spin);
  core->handles.store(1);
  core->start();
  slot() = core;
  return Handle(std::move(core));
}

namespace {

// The running runtime and the index of `executor`'s context among its contexts; none when the
// executor belongs to no running runtime.
std::optional<std::pair<std::shared_ptr<detail::Core>, std::size_t>> place_in_runtime(const Executor& executor) {
  std::shared_ptr<detail::Core> core;
  {
    std::lock_guard lock(slot_mutex());
    core = slot();
  }
  if (!core) return std::nullopt;
  const auto index = core->index_of(asio::query(executor, asio::execution::context));
  if (!index) return std::nullopt;
  return std::pair{std::move(core), *index};
}

}  // namespace

Executor spread(const Executor& executor, std::size_t n) {
  auto place = place_in_runtime(executor);
  if (!place) return executor;
  return place->first->io(place->second + n).get_executor();
}

std::size_t spread_width(const Executor& executor) {
  auto place = place_in_runtime(executor);
  return place ? place->first->threads() : 1;
}

Handle current() {
  // Never destroyed: the runtime it holds runs until the process ends.
  static Handle* const process_handle = new Handle(acquire());
  return *process_handle;
}

EnterGuard::EnterGuard(Executor executor) : executor_(std::move(executor)), outer_(innermost) {
  innermost = this;
}

EnterGuard::EnterGuard(const Handle& handle) : handle_(&handle), outer_(innermost) { innermost = this; }

EnterGuard::~EnterGuard() { innermost = outer_; }

std::optional<Executor> reachable() {
  if (innermost == nullptr) return std::nullopt;
  if (innermost->handle_ != nullptr) return Executor(innermost->handle_->executor());
  return innermost->executor_;
}

void spawn(Executor executor, asio::awaitable<void> task) {
  // Posted first so that the task never starts inside this call, even when called on a worker.
  auto start = [executor, task = std::move(task)]() mutable {
    asio::co_spawn(executor, std::move(task), [](std::exception_ptr) {});
  };
  asio::post(executor, std::move(start));
}

asio::awaitable<bool> sleep_until(Executor executor, Clock::time_point at) {
  asio::steady_timer timer(executor, at);
  auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  co_return !ec;
}

asio::awaitable<bool> sleep_until(Clock::time_point at) {
  co_return co_await sleep_until(co_await asio::this_coro::executor, at);
}

}  // namespace wt::runtime
