/*
 * Turns three environment variables into one constant settings object, built on the first call and
 * shared by later ones. Each text goes from getenv through a parser that yields a value or a
 * reason; a reason is printed and the variable then counts as unset. Both spin budgets fall back
 * to one default, derived from the CPU affinity mask.
 */
#include "runtime/worker_settings.h"

#include <sched.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace wt::runtime {
namespace {

// Digits only: no sign, space, base prefix or suffix, which std::from_chars alone would let
// through in part ("12abc" reads as 12).
std::optional<unsigned long> parse_count(std::string_view text, unsigned long max) {
  // Nine digits at most, so the value fits even a 32-bit unsigned long. Length counts before
  // value: "0000000001", ten characters, is refused although it means 1.
  if (text.empty() || text.size() > 9) return std::nullopt;
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  if (text.front() < '0' || text.front() > '9') return std::nullopt;
  return value;
}

// Reads `name` with `parse`; an invalid value is reported (`fallback` says what is used instead).
template <class T, class Parse>
std::optional<T> read_variable(const char* name, Parse parse, const std::string& fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  auto parsed = parse(std::string_view(text));
  if (parsed) return *parsed;
  std::fprintf(stderr, "webtransport-native: %s=%s %s; %s\n", name, text, parsed.error().c_str(), fallback.c_str());
  return std::nullopt;
}

}  // namespace

Result<unsigned, std::string> parse_workers(std::string_view text) {
  auto n = parse_count(text, kMaxWorkers);
  // parse_count checks only the upper bound, so zero is refused here; parse_spin accepts it.
  if (!n || *n == 0) return Err(std::string("is not a worker count from 1 to 1024"));
  return static_cast<unsigned>(*n);
}

Result<std::chrono::microseconds, std::string> parse_spin(std::string_view text) {
  auto n = parse_count(text, static_cast<unsigned long>(kMaxSpin.count()));
  if (!n) return Err(std::string("is not a number of microseconds from 0 to 10000"));
  return std::chrono::microseconds(static_cast<long>(*n));
}

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's mask is larger than cpu_set_t. hardware_concurrency then
  // decides and may itself return 0, for which default_spin gives no spin.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    if (int n = CPU_COUNT(&set); n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

std::chrono::microseconds default_spin(unsigned cores) {
  return cores >= kSpinMinCores ? kDefaultSpin : std::chrono::microseconds(0);
}

const Settings& settings() {
  // Initialization of a function-local static runs once even when threads race to the first call,
  // so an invalid value is not reported twice.
  static const Settings read = [] {
    const auto fallback = default_spin(usable_cores());
    const auto read_spin = [fallback](const char* name) {
      return read_variable<std::chrono::microseconds>(
                 name, parse_spin, "the default, " + std::to_string(fallback.count()) + " us, is used")
          .value_or(fallback);
    };
    Settings s;
    s.workers = read_variable<unsigned>("WEBTRANSPORT_WORKERS", parse_workers, "one worker per core is used");
    s.spin = read_spin("WEBTRANSPORT_SPIN_US");
    s.js_spin = read_spin("WEBTRANSPORT_JS_SPIN_US");
    return s;
  }();
  return read;
}

}  // namespace wt::runtime
