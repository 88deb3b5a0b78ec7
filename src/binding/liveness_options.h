#pragma once
// The option objects of the liveness and shutdown members, read field by field like
// NapiConnectOptions (convert.h). Every field is optional; a field that is not an integer within
// its range throws a RangeError naming the field and the range.
//
//   NapiLivenessOptions  { idleTimeoutMs, keepAliveMs, handshakeTimeoutMs }  (the factories' last argument)
//   NapiShutdownOptions  { graceMs, code, reason }                           (NapiServer.shutdown)
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <node_api.h>

#include "base/result.h"
#include "binding/convert.h"
#include "binding/error.h"
#include "endpoint/liveness.h"

namespace wt::binding {

// Milliseconds the timeouts and intervals take at most (2^31 - 1, about 24.8 days).
inline constexpr std::int64_t kMaxMilliseconds = 2147483647;

struct LivenessOptions {
  endpoint::Liveness liveness;  // idleTimeoutMs 1.., keepAliveMs 0 (none).., handshakeTimeoutMs 1..
};

struct ShutdownOptions {
  std::chrono::milliseconds grace{0};  // graceMs: 0 to kMaxMilliseconds, default 0
  std::uint32_t code = 0;              // code: 0 to 2^32 - 1, default 0
  std::string reason;                  // reason: a string, default ""
};

template <>
struct FromJs<std::optional<LivenessOptions>> {
  static Result<std::optional<LivenessOptions>, Error> convert(napi_env env, napi_value value);
};
template <>
struct FromJs<std::optional<ShutdownOptions>> {
  static Result<std::optional<ShutdownOptions>, Error> convert(napi_env env, napi_value value);
};

}  // namespace wt::binding
