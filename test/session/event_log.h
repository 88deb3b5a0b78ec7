#pragma once
// A log sink for the session tests that lets the test thread wait for an event
// logged by a background task (the header reads and the receive loop log on the
// loop's threads, with no other signal a test could wait on).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/capture_sink.h"
#include "log/sink.h"

namespace wt::session::test {

class EventLog final : public log::Sink {
 public:
  void write(const log::Event& event) override {
    log::Record r{event.level, std::string(event.message), {}};
    for (const auto& f : event.fields) r.fields.emplace_back(std::string(f.name), f.value);
    {
      std::lock_guard lock(mutex_);
      records_.push_back(std::move(r));
    }
    cv_.notify_all();
  }

  std::vector<log::Record> find(std::string_view message) const {
    std::lock_guard lock(mutex_);
    std::vector<log::Record> out;
    for (const auto& r : records_)
      if (r.message == message) out.push_back(r);
    return out;
  }
  std::size_t count(log::Level level, std::string_view message) const {
    std::size_t n = 0;
    for (const auto& r : find(message)) n += r.level == level;
    return n;
  }
  // Blocks the calling (test) thread until `n` events with `message` arrived.
  // The bound only turns a hang into a failure; passing tests never reach it.
  bool wait(std::string_view message, std::size_t n = 1) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      std::size_t c = 0;
      for (const auto& r : records_) c += r.message == message;
      return c >= n;
    });
  }
  // The messages in arrival order.
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(r.message);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<log::Record> records_;
};

// Installs a fresh EventLog for the scope.
class ScopedEventLog {
 public:
  ScopedEventLog() : sink_(std::make_shared<EventLog>()), guard_(sink_, log::Level::trace) {}
  EventLog* operator->() const noexcept { return sink_.get(); }

 private:
  std::shared_ptr<EventLog> sink_;
  log::ScopedSink guard_;
};

}  // namespace wt::session::test
