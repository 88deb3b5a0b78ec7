#pragma once
// A multi-threaded io_context for the QUIC tests: endpoints, connections and the
// test's own coroutines all run on it, as they do on the shared runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

namespace wt::quic::test {

class Loop {
 public:
  explicit Loop(unsigned threads = 4) : work_(asio::make_work_guard(io_)) {
    for (unsigned i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        io_.run();
        std::lock_guard lock(mu_);
        ++finished_;
        cv_.notify_all();
      });
  }
  // Lets the loop run out of work first, so that endpoints and connections
  // released by the test finish their clean-up; stops it after a bound.
  ~Loop() {
    work_.reset();
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, std::chrono::seconds(5), [&] { return finished_ == threads_.size(); })) io_.stop();
    }
    for (auto& t : threads_) t.join();
  }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Stops the loop at once, leaving every suspended task suspended; destroying
  // the Loop then destroys them with the context.
  void shutdown() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    finished_ = 0;
  }

  // Runs `task` on the loop and waits for its result. The task runs on a strand:
  // Asio's awaitable operators (`||`, `&&`) are not safe on a multi-threaded
  // executor, where a branch's cancellation can race with its completion.
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(asio::make_strand(io_), std::move(task), asio::use_future).get();
  }
  void run(asio::awaitable<void> task) {
    asio::co_spawn(asio::make_strand(io_), std::move(task), asio::use_future).get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t finished_ = 0;
};

// A timer that expires after `d`, for racing against an operation that must not
// complete (or to abandon a wait); never used to wait for an event to happen.
inline asio::awaitable<void> after(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace wt::quic::test

// Counts finished tasks; wait() completes once all have counted down.
class Latch {
 public:
  Latch(const asio::any_io_executor& ex, int count) : strand_(asio::make_strand(ex)), timer_(strand_), count_(count) {
    timer_.expires_at(std::chrono::steady_clock::time_point::max());
  }
  void count_down() {
    if (--count_ == 0) asio::post(strand_, [this] { timer_.cancel(); });
  }
  asio::awaitable<void> wait() {
    co_await asio::post(strand_, asio::use_awaitable);  // ordered with the cancel above
    if (count_.load() == 0) co_return;
    std::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

 private:
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  std::atomic<int> count_;
};

// gtest's ASSERT_* return from the function, which a coroutine cannot do.
#define CO_ASSERT_TRUE(cond)                 \
  do {                                       \
    bool co_ok_ = static_cast<bool>(cond);   \
    EXPECT_TRUE(co_ok_) << #cond;            \
    if (!co_ok_) co_return;                  \
  } while (0)
#define CO_ASSERT_FALSE(cond) CO_ASSERT_TRUE(!(cond))
