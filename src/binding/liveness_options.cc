/*
 * Reads the liveness and shutdown option objects from JavaScript into native structs. Both convert
 * functions first use present to tell "no options" from an object, then read the fields one at a
 * time through field and integer, and stop at the first one that fails. A field left undefined
 * leaves the struct's default untouched. Nothing is thrown here; errors are returned to the
 * caller.
 */
#include "binding/liveness_options.h"

#include <cmath>
#include <string_view>

namespace wt::binding {
namespace {

// The named property of `object`, or none when it is undefined.
Result<std::optional<napi_value>, Error> field(napi_env env, napi_value object, const char* name) {
  // Reading a property can run a getter written in script, so it may fail even on a proper object.
  napi_value value = nullptr;
  napi_status status = napi_get_named_property(env, object, name, &value);
  if (status != napi_ok) return Err(Error{status, std::string("failed to read option ") + name});
  napi_valuetype type = napi_undefined;
  status = napi_typeof(env, value, &type);
  if (status != napi_ok) return Err(Error{status, std::string("failed to read option ") + name});
  // Only undefined counts as absent. A null goes back as a value, so integer refuses it with a
  // range error.
  if (type == napi_undefined) return std::optional<napi_value>();
  return std::optional<napi_value>(value);
}

// The named integer option within [low, high], or none when it is undefined.
Result<std::optional<std::int64_t>, Error> integer(napi_env env, napi_value object, const char* name,
                                                   std::int64_t low, std::int64_t high) {
  auto value = field(env, object, name);
  if (!value) return Err(std::move(value).error());
  // The outer layer of `value` says whether reading worked, the inner one whether the option was
  // given.
  if (!*value) return std::optional<std::int64_t>();
  const std::string range = std::string(name) + " must be an integer from " + std::to_string(low) + " to " +
                            std::to_string(high);
  double number = 0;
  // The number is read as a double because napi_get_value_int64 would drop a fraction and turn NaN
  // into 0, hiding the very inputs that must be refused.
  if (napi_get_value_double(env, **value, &number) != napi_ok) {
    return Err(Error::range(range + ", received a JavaScript " + js_type_name(env, **value)));
  }
  // 0.5 fails because trunc gives 0, and NaN and the infinities fail isfinite. The bounds in use
  // are far below 2^53, so they are exact as doubles. The test must come before the cast at the
  // end, which is undefined for a double outside the int64 range.
  if (!std::isfinite(number) || std::trunc(number) != number || number < static_cast<double>(low) ||
      number > static_cast<double>(high)) {
    // Shortest form that names the value as a script wrote it (0.5, 1e+21, NaN).
    napi_value text = nullptr;
    std::string shown = "the number";
    std::size_t length = 0;
    if (napi_coerce_to_string(env, **value, &text) == napi_ok &&
        napi_get_value_string_utf8(env, text, nullptr, 0, &length) == napi_ok) {
      // The first call only measured the length in bytes, without the terminating NUL; the second
      // is given one more, for the NUL it writes at the end of the string.
      shown.assign(length, '\0');
      napi_get_value_string_utf8(env, text, shown.data(), length + 1, &length);
    }
    return Err(Error::range(range + ", received " + shown));
  }
  return std::optional<std::int64_t>(static_cast<std::int64_t>(number));
}

// Undefined and null mean no options; anything else must be an object.
Result<bool, Error> present(napi_env env, napi_value value, const char* type_name) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return Err(Error{status, std::string("failed to read the type of ") + type_name});
  if (type == napi_undefined || type == napi_null) return false;
  // An array also has the type napi_object and passes; a function has a type of its own and is
  // refused.
  if (type != napi_object) {
    return Err(Error{napi_object_expected, std::string("expected an object (") + type_name + "), received a JavaScript " +
                                               js_type_name(env, value)});
  }
  return true;
}

}  // namespace

Result<std::optional<LivenessOptions>, Error> FromJs<std::optional<LivenessOptions>>::convert(napi_env env,
                                                                                               napi_value value) {
  auto given = present(env, value, "NapiLivenessOptions");
  if (!given) return Err(std::move(given).error());
  if (!*given) return std::optional<LivenessOptions>();
  LivenessOptions options;
  // `into` points into the local `options`, which is moved from only after the loop. The lower
  // bounds differ: keepAliveMs may be 0, while 0 for either timeout is a range error.
  const struct {
    const char* name;
    std::int64_t low;
    std::optional<std::chrono::milliseconds>* into;
  } fields[] = {
      {"idleTimeoutMs", 1, &options.liveness.idle_timeout},
      {"keepAliveMs", 0, &options.liveness.keep_alive},
      {"handshakeTimeoutMs", 1, &options.liveness.handshake_timeout},
  };
  for (const auto& f : fields) {
    auto ms = integer(env, value, f.name, f.low, kMaxMilliseconds);
    if (!ms) return Err(std::move(ms).error());
    if (*ms) *f.into = std::chrono::milliseconds(**ms);
  }
  return std::optional<LivenessOptions>(std::move(options));
}

Result<std::optional<ShutdownOptions>, Error> FromJs<std::optional<ShutdownOptions>>::convert(napi_env env,
                                                                                               napi_value value) {
  auto given = present(env, value, "NapiShutdownOptions");
  if (!given) return Err(std::move(given).error());
  if (!*given) return std::optional<ShutdownOptions>();
  ShutdownOptions options;
  auto grace = integer(env, value, "graceMs", 0, kMaxMilliseconds);
  if (!grace) return Err(std::move(grace).error());
  if (*grace) options.grace = std::chrono::milliseconds(**grace);
  // The upper bound is 4294967295, which an int64 holds, so after the range check the cast to
  // uint32 loses nothing.
  auto code = integer(env, value, "code", 0, 0xFFFFFFFF);
  if (!code) return Err(std::move(code).error());
  if (*code) options.code = static_cast<std::uint32_t>(**code);
  auto reason = field(env, value, "reason");
  if (!reason) return Err(std::move(reason).error());
  if (*reason) {
    auto text = FromJs<std::string>::convert(env, **reason);
    if (!text) {
      // The string conversion does not know which option it was reading, so the field name is
      // added to its message.
      Error e = std::move(text).error();
      e.message += " on NapiShutdownOptions.reason";
      return Err(std::move(e));
    }
    options.reason = std::move(*text);
  }
  return std::optional<ShutdownOptions>(std::move(options));
}

}  // namespace wt::binding
