#pragma once
// The process-wide log sink. There is none by default, and then every event is
// discarded after one relaxed atomic load, before any field is formatted.
//
// Thread rule: events may be emitted from any thread, and set_sink may be
// called at any time from any thread. A sink's write may run on several
// threads at once; a sink being replaced may still receive the events that
// were already on their way to it.
#include <atomic>
#include <memory>

#include "log/event.h"
#include "log/level.h"

namespace wt::log {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Event& event) = 0;
};

// Installs `sink` for events at `min_level` and above; a null sink disables
// logging. Returns the sink it replaced.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink, Level min_level = Level::trace);
// The installed sink, or null.
std::shared_ptr<Sink> current_sink();

namespace detail {
// Lowest enabled level as an integer; above Level::error when no sink is set.
extern std::atomic<int> threshold;
}  // namespace detail

// True when an event at `level` would reach a sink.
inline bool enabled(Level level) noexcept {
  return static_cast<int>(level) >= detail::threshold.load(std::memory_order_relaxed);
}

// Hands an event to the installed sink, if any and if `level` is enabled.
void write(const Event& event);

// Installs a sink for the guard's lifetime and reinstates the previous one
// (with its level) afterwards.
class ScopedSink {
 public:
  explicit ScopedSink(std::shared_ptr<Sink> sink, Level min_level = Level::trace);
  ~ScopedSink();
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  std::shared_ptr<Sink> previous_;
  int previous_threshold_;
};

}  // namespace wt::log
