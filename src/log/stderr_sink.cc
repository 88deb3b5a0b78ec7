/*
 * Formats each event before locking, then writes line and newline in one call.
 */
#include "log/stderr_sink.h"

#include <cstdio>

namespace wt::log {

void StderrSink::write(const Event& event) {
  std::string line = format(event);
  line += '\n';
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace wt::log
