#pragma once
// The process-wide asynchronous runtime: one worker thread per core, each running an asio::io_context
// of its own.
//
//   runtime::Handle rt = runtime::acquire();      // first acquire starts the workers
//   runtime::spawn(rt.executor(), task());        // run a coroutine on the workers
//   rt.release();                                 // last release shuts the runtime down
//
// Threads. Whatever is bound to one context (a strand made on its executor, a socket, a timer) runs
// on that context's worker only, so a connection keeps its thread and caches and a post wakes
// exactly the thread that will run it. Work is spread by choosing contexts: executor() hands out
// contexts in turn, and spread() finds the neighbours of a context.
//
// Lifetime. Handles are counted. The first acquire() creates the io_contexts and starts
// max(2, cores this process may run on) workers, or as many as WEBTRANSPORT_WORKERS says
// (worker_settings.h); releasing the last Handle shuts it down within
// kShutdownLimit:
// - the io_contexts are stopped: queued and future handlers never run;
// - the workers are joined, waiting until the limit. A worker still inside a handler then (a handler
//   that blocks, which no code of this project does) is detached: it finishes that handler on its
//   own and exits;
// - the io_contexts are destroyed when their last holder lets go: the releasing call, a detached worker,
//   or an anchor(). So a detached worker never runs on freed memory. Its destruction destroys every
//   task still suspended on it (on Asio operations or on this layer's AsyncMutex and WaiterList)
//   without resuming it. The releasing call drops its reference on a helper thread and waits for
//   that within the same limit, because the destruction can block (Asio's resolver joins its lookup
//   thread, which may be inside getaddrinfo); past the limit it returns and the destruction goes on
//   in the background.
// A later acquire() starts a fresh runtime, even while the old one is still being torn down.
// At process exit (exit(), a script's process.exit(), with handles still held) the running
// runtime's io_contexts are stopped and its workers given kShutdownLimit to leave their handlers
// before static objects are destroyed; nothing is destroyed then.
//
// Tasks must not hold Handles (the runtime would never see its last release); they hold executors,
// or anchor() where they own Asio I/O objects. Everything here may be called from any thread.
#include <chrono>
#include <concepts>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace wt::runtime {

// The executor type taken by this project's asynchronous APIs.
using Executor = asio::any_io_executor;
using Clock = std::chrono::steady_clock;

// How long the last release waits for the workers to finish before detaching them.
inline constexpr std::chrono::milliseconds kShutdownLimit{100};

namespace detail {
class Core;
}

// What the release of the last handle did with the workers.
struct ShutdownReport {
  unsigned joined = 0;    // workers that had finished and were joined
  unsigned detached = 0;  // workers still busy at the limit (or all, when released on a worker)
};

// A counted reference to the running runtime. Copying takes another reference; destroying or
// release() gives it back. An empty Handle (default-constructed, moved-from, released) refers to
// nothing and must not be asked for its context.
class Handle {
 public:
  Handle() noexcept = default;
  Handle(const Handle& other) noexcept;
  Handle& operator=(const Handle& other) noexcept;
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  ~Handle();

  // An executor of one of the runtime's contexts: on one of its workers, that worker's own; from any
  // other thread, the next context in turn.
  asio::io_context::executor_type executor() const noexcept;

  // Keeps the io_contexts' memory alive without keeping the runtime running. Objects that own Asio
  // I/O objects (sockets, timers) hold one so that they can be destroyed after shutdown.
  std::shared_ptr<asio::io_context> anchor() const noexcept;

  // Number of worker threads.
  std::size_t threads() const noexcept;

  // Gives the reference back now. Returns the shutdown report when this was the last handle.
  // Released on one of the runtime's own workers, the shutdown does not wait (every worker is
  // detached and stops after its current handler).
  std::optional<ShutdownReport> release() noexcept;

  explicit operator bool() const noexcept { return core_ != nullptr; }
  friend bool operator==(const Handle& a, const Handle& b) noexcept { return a.core_ == b.core_; }

 private:
  friend Handle acquire();
  explicit Handle(std::shared_ptr<detail::Core> adopted) noexcept;
  std::shared_ptr<detail::Core> core_;
};

// A handle to the running runtime, starting one if none runs (or the last one is shutting down).
Handle acquire();

// A handle to a runtime that is never shut down: the first call acquires a handle kept for the rest
// of the process. For tests and code that does not manage the runtime's life.
Handle current();

// The context `n` places after `executor`'s among the running runtime's contexts (wrapping around;
// n = 0 is its own), as a plain executor; `executor` itself when it belongs to no running runtime
// (a test's own io_context, say). An endpoint places its connections on spread(executor, n).
Executor spread(const Executor& executor, std::size_t n);
// How many distinct contexts spread(executor, n) gives: the running runtime's worker count, 1 when
// `executor` belongs to no running runtime.
std::size_t spread_width(const Executor& executor);

// Marks the calling thread as being inside an executor's context for the guard's lifetime, so that
// code that may start background work finds it through reachable(). Guards nest; the runtime's
// workers are inside their runtime for their whole life. Not movable: it lives on one thread's stack.
class EnterGuard {
 public:
  explicit EnterGuard(Executor executor);
  // Inside `handle`'s runtime (which must outlive the guard): reachable() asks it for an executor
  // each time (Handle::executor()), so a guard whose code starts nothing takes no context's turn.
  explicit EnterGuard(const Handle& handle);
  ~EnterGuard();
  EnterGuard(const EnterGuard&) = delete;
  EnterGuard& operator=(const EnterGuard&) = delete;

 private:
  friend std::optional<Executor> reachable();
  std::optional<Executor> executor_;
  const Handle* handle_ = nullptr;
  EnterGuard* outer_;
};

// The executor of the innermost EnterGuard of the calling thread, or none.
std::optional<Executor> reachable();

// Starts `task` on `executor`, never inline inside this call. An exception escaping the task is
// caught and dropped: tasks report failures as values, and an exception must not end a worker.
void spawn(Executor executor, asio::awaitable<void> task);

// Starts `task` on `executor`; when it ends, `on_done(std::exception_ptr error, std::optional<T>
// value)` runs on `executor` with exactly one of the two set. An exception escaping `on_done` is
// caught and dropped. For T = void, `on_done(std::exception_ptr error)`.
template <class T, class OnDone>
void spawn(Executor executor, asio::awaitable<T> task, OnDone on_done);

// The same for a function object returning the awaitable, kept alive (with its captures) until the
// task ends: `spawn(ex, [state]() -> asio::awaitable<void> { ... })`. Prefer this form to calling a
// capturing lambda coroutine on the spot, whose captures die with the temporary lambda.
template <class F>
  requires std::invocable<F&>
void spawn(Executor executor, F make_task);
template <class F, class OnDone>
  requires std::invocable<F&>
void spawn(Executor executor, F make_task, OnDone on_done);

// Waits until `at` (Clock). Returns true when the time was reached, false when the wait was
// cancelled (for example as the losing side of `co_await (op() || sleep_until(...))`).
asio::awaitable<bool> sleep_until(Clock::time_point at);
asio::awaitable<bool> sleep_until(Executor executor, Clock::time_point at);
inline asio::awaitable<bool> sleep_for(Clock::duration d) { return sleep_until(Clock::now() + d); }

// ---- implementation of the templates ----

namespace detail {

template <class T, class OnDone>
asio::awaitable<void> run_then(asio::awaitable<T> task, OnDone on_done) {
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await std::move(task);
    } catch (...) {
      error = std::current_exception();
    }
    try {
      on_done(error);
    } catch (...) {
    }
  } else {
    std::optional<T> value;
    try {
      value.emplace(co_await std::move(task));
    } catch (...) {
      error = std::current_exception();
    }
    try {
      on_done(error, std::move(value));
    } catch (...) {
    }
  }
}

// A coroutine's parameters live in its frame: `make_task` stays alive while its task runs.
template <class F>
auto call_held(F make_task) -> std::invoke_result_t<F&> {
  co_return co_await make_task();
}

}  // namespace detail

template <class T, class OnDone>
void spawn(Executor executor, asio::awaitable<T> task, OnDone on_done) {
  spawn(std::move(executor), detail::run_then(std::move(task), std::move(on_done)));
}

template <class F>
  requires std::invocable<F&>
void spawn(Executor executor, F make_task) {
  spawn(std::move(executor), detail::call_held(std::move(make_task)));
}

template <class F, class OnDone>
  requires std::invocable<F&>
void spawn(Executor executor, F make_task, OnDone on_done) {
  spawn(std::move(executor), detail::call_held(std::move(make_task)), std::move(on_done));
}

}  // namespace wt::runtime
