#include "log/sink.h"

#include <mutex>
#include <utility>

namespace wt::log {

namespace {

// Above every level: nothing is enabled.
constexpr int kOff = static_cast<int>(Level::error) + 1;

// The sink is read under the mutex and used after it is released, so sinks
// may log themselves and set_sink never waits for a write in progress.
std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<Sink>& sink_slot() {
  static std::shared_ptr<Sink> sink;
  return sink;
}

}  // namespace

namespace detail {
std::atomic<int> threshold{kOff};
}  // namespace detail

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink, Level min_level) {
  std::lock_guard lock(sink_mutex());
  int threshold = sink ? static_cast<int>(min_level) : kOff;
  std::shared_ptr<Sink> previous = std::exchange(sink_slot(), std::move(sink));
  detail::threshold.store(threshold, std::memory_order_relaxed);
  return previous;
}

std::shared_ptr<Sink> current_sink() {
  std::lock_guard lock(sink_mutex());
  return sink_slot();
}

void write(const Event& event) {
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard lock(sink_mutex());
    // Checked again under the lock: the level may have changed since the caller looked.
    if (!enabled(event.level)) return;
    sink = sink_slot();
  }
  if (sink) sink->write(event);
}

ScopedSink::ScopedSink(std::shared_ptr<Sink> sink, Level min_level)
    : previous_threshold_(detail::threshold.load(std::memory_order_relaxed)) {
  previous_ = set_sink(std::move(sink), min_level);
}

ScopedSink::~ScopedSink() {
  std::lock_guard lock(sink_mutex());
  sink_slot() = std::move(previous_);
  detail::threshold.store(sink_slot() ? previous_threshold_ : kOff, std::memory_order_relaxed);
}

}  // namespace wt::log
