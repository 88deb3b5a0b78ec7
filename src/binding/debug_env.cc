#include "binding/debug_env.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "binding/log_hook.h"
#include "quic/qlog.h"

namespace wt::binding {

void read_debug_environment() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Read on the JavaScript thread of the first registration, before any worker of the module runs.
    if (const char* level = std::getenv("WEBTRANSPORT_LOG"); level != nullptr && *level != '\0') {
      if (auto parsed = parse_log_level(level)) {
        set_stderr_log_level(*parsed);
      } else {
        std::fprintf(stderr, "webtransport-native: WEBTRANSPORT_LOG=%s is not a level "
                             "(trace, debug, info, warn, error); nothing is logged\n", level);
      }
    }
    if (const char* dir = std::getenv("QLOGDIR"); dir != nullptr && *dir != '\0') {
      quic::set_qlog_directory(std::string(dir));
    }
  });
}

}  // namespace wt::binding
