#pragma once
// A private multi-threaded io_context for the runtime tests, and a flag that a test thread can wait
// on until another thread raises it.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace wt::runtime::test {

class Pool {
 public:
  explicit Pool(unsigned threads = 4) : work_(asio::make_work_guard(io_)) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // Stops at once: a test has waited for everything it checks before the pool goes.
  ~Pool() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context::executor_type executor() { return io_.get_executor(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

class Event {
 public:
  // Notifies under the lock: the waiter may destroy the Event as soon as it sees it set.
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return set_; });
  }
  bool is_set() {
    std::lock_guard lock(mutex_);
    return set_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Raises an Event when destroyed: shows that whatever owns it (a coroutine frame) was destroyed.
struct Sentinel {
  Event* event;
  explicit Sentinel(Event& e) : event(&e) {}
  Sentinel(Sentinel&& other) noexcept : event(std::exchange(other.event, nullptr)) {}
  ~Sentinel() {
    if (event) event->set();
  }
};

}  // namespace wt::runtime::test
