#pragma once
// A sink that records every event, for tests of any layer:
//
//   log::ScopedCapture capture;              // installed until the end of scope
//   run_the_code();
//   EXPECT_EQ(capture->count(log::Level::warn, "unknown capsule"), 1u);
//   EXPECT_EQ(capture->find("unknown capsule")[0].field("typ"), "0x2843");
//
// Thread-safe: events may arrive from any thread while the test reads.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/sink.h"

namespace wt::log {

// An event copied out of its call.
struct Record {
  Level level;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of the first field called `name`, or none.
  std::optional<std::string> field(std::string_view name) const;
};

class CaptureSink final : public Sink {
 public:
  void write(const Event& event) override;

  // All records so far, in arrival order.
  std::vector<Record> records() const;
  // The records with exactly this message, in arrival order.
  std::vector<Record> find(std::string_view message) const;
  // How many records have this level and message.
  std::size_t count(Level level, std::string_view message) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

// Installs a fresh CaptureSink (all levels) for its lifetime, then restores
// the previous sink.
class ScopedCapture {
 public:
  explicit ScopedCapture(Level min_level = Level::trace)
      : sink_(std::make_shared<CaptureSink>()), guard_(sink_, min_level) {}

  CaptureSink& sink() const noexcept { return *sink_; }
  CaptureSink* operator->() const noexcept { return sink_.get(); }

 private:
  std::shared_ptr<CaptureSink> sink_;
  ScopedSink guard_;
};

}  // namespace wt::log
