#pragma once
// A sink that writes each event as one line (see format) to standard error,
// for debugging. Lines of concurrent events are not interleaved.
#include <mutex>

#include "log/sink.h"

namespace wt::log {

class StderrSink final : public Sink {
 public:
  void write(const Event& event) override;

 private:
  std::mutex mutex_;
};

}  // namespace wt::log
