#pragma once
// How the runtime's workers are set up, from two environment variables read once, when the first
// runtime of the process starts:
//   WEBTRANSPORT_WORKERS=n   n workers (1 to 1024) instead of one per core the process may run on;
//   WEBTRANSPORT_SPIN_US=us  an idle worker polls its context for up to `us` microseconds (0 to
//                            10000) before it parks in the reactor; 0 (the default) parks at once.
//   WEBTRANSPORT_JS_SPIN_US=us  a JavaScript thread's event loop keeps polling for up to `us`
//                            microseconds (0 to 10000) after a call or a settlement while some
//                            Promise of the module is pending (the binding's settlement channel);
//                            0 (the default) lets it sleep at once.
// An invalid value is reported on standard error, once, and the default is used.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wt::runtime {

inline constexpr unsigned kMaxWorkers = 1024;
inline constexpr std::chrono::microseconds kMaxSpin{10'000};
inline constexpr std::chrono::microseconds kDefaultSpin{0};

struct Settings {
  std::optional<unsigned> workers;  // none: one per core the process may run on, at least 2
  std::chrono::microseconds spin = kDefaultSpin;
  std::chrono::microseconds js_spin = kDefaultSpin;  // read by the binding
};

// A value of WEBTRANSPORT_WORKERS / WEBTRANSPORT_SPIN_US: decimal digits only, within the range;
// else the reason, as the end of a sentence ("is not ...").
Result<unsigned, std::string> parse_workers(std::string_view text);
Result<std::chrono::microseconds, std::string> parse_spin(std::string_view text);

// The process's settings: the environment as it was at the first call (later calls return the
// same). An unset or empty variable means its default.
const Settings& settings();

}  // namespace wt::runtime
