#pragma once
// How the runtime's workers are set up, from environment variables read once, when the first
// runtime of the process starts:
//   WEBTRANSPORT_WORKERS=n   n workers (1 to 1024) instead of one per core the process may run on;
//   WEBTRANSPORT_SPIN_US=us  an idle worker may poll its context for up to `us` microseconds (0 to
//                            10000) before it parks in the reactor; 0 parks at once;
//   WEBTRANSPORT_JS_SPIN_US=us  a JavaScript thread's event loop may keep polling for up to `us`
//                            microseconds (0 to 10000) after a call or a settlement while some
//                            Promise of the module is pending (the binding's settlement channel);
//                            0 lets it sleep at once.
// Both polls are bounded by the spin policy (spin_policy.h). Their default is kDefaultSpin where
// the process may run on at least kSpinMinCores cores, else 0: on one core a poll only delays
// the thread it waits for.
// An invalid value is reported on standard error, once, and the default is used.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wt::runtime {

inline constexpr unsigned kMaxWorkers = 1024;
inline constexpr std::chrono::microseconds kMaxSpin{10'000};
inline constexpr std::chrono::microseconds kDefaultSpin{100};
inline constexpr unsigned kSpinMinCores = 2;

struct Settings {
  std::optional<unsigned> workers;  // none: one per core the process may run on, at least 2
  std::chrono::microseconds spin{};
  std::chrono::microseconds js_spin{};  // read by the binding
};

// A value of WEBTRANSPORT_WORKERS / WEBTRANSPORT_SPIN_US: decimal digits only, within the range;
// else the reason, as the end of a sentence ("is not ...").
Result<unsigned, std::string> parse_workers(std::string_view text);
Result<std::chrono::microseconds, std::string> parse_spin(std::string_view text);

// The cores this process may run on: its CPU affinity mask (taskset, cpusets of containers and CI
// runners), which may be far fewer than the machine has; the machine's count when unknown.
unsigned usable_cores();

// The spin budget used when its variable is unset: kDefaultSpin with `cores` of at least
// kSpinMinCores, else none.
std::chrono::microseconds default_spin(unsigned cores);

// The process's settings: the environment as it was at the first call (later calls return the
// same). An unset or empty variable means its default.
const Settings& settings();

}  // namespace wt::runtime
