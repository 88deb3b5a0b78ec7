/*
 * Converts JavaScript arguments into the C++ types that members take, reporting a bad one as an
 * Error value with a status and a message. Integers share one range check, and mismatch() words
 * the type errors. Converters build on one another: a BufferArg starts as a BufferView and then
 * takes a reference, while ConnectOptions runs the string list, header and boolean readers in turn
 * and stops at the first failure. They call Node-API on env, so they belong on the JavaScript
 * thread.
 */
#include "binding/convert.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "binding/env_state.h"
#include "binding/header_fields.h"

namespace wt::binding {

namespace {

// The caller's status is kept as it is; looking up the type name for the message does not replace
// it.
Error mismatch(napi_status status, napi_env env, napi_value value, const char* expected) {
  return Error{status, std::string("expected ") + expected + ", received a JavaScript " + js_type_name(env, value)};
}

// A boolean member of an options object; false when undefined.
Result<bool, Error> read_optional_bool(napi_env env, napi_value object, const char* name) {
  napi_value field = nullptr;
  napi_status status = napi_get_named_property(env, object, name, &field);
  if (status != napi_ok) return Err(Error{status, std::string("failed to read NapiConnectOptions.") + name});
  napi_valuetype type = napi_undefined;
  status = napi_typeof(env, field, &type);
  if (status != napi_ok) return Err(Error{status, std::string("failed to read NapiConnectOptions.") + name});
  // A missing property also reads as undefined. null is not let through here and fails the boolean
  // read below.
  if (type == napi_undefined) return false;
  bool value = false;
  // No truthiness is applied: the string "yes" gives "expected a boolean, received a JavaScript
  // string on NapiConnectOptions." and the member's name.
  status = napi_get_value_bool(env, field, &value);
  if (status != napi_ok) {
    Error e = mismatch(status, env, field, "a boolean");
    e.message += std::string(" on NapiConnectOptions.") + name;
    return Err(std::move(e));
  }
  return value;
}

}  // namespace

// Tells null apart from object, unlike typeof. A failed lookup yields a usable text instead of an
// error, since callers are already building an error message.
const char* js_type_name(napi_env env, napi_value value) noexcept {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) return "value of unknown type";
  switch (type) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_boolean: return "boolean";
    case napi_number: return "number";
    case napi_string: return "string";
    case napi_symbol: return "symbol";
    case napi_object: return "object";
    case napi_function: return "function";
    case napi_external: return "external";
    case napi_bigint: return "bigint";
  }
  return "value of unknown type";
}

std::string js_number_text(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-Infinity" : "Infinity";
  if (number == 0) return "0";  // and -0, as String(-0) writes it
  // Ample for both branches: an integer below 1e21 has at most 21 digits, plus a sign and the
  // terminator.
  char text[64];
  // Integers below 1e21 are written in full, as JavaScript does; the rest in their shortest form.
  if (std::trunc(number) == number && std::fabs(number) < 1e21) {
    std::snprintf(text, sizeof text, "%.0f", number);
    return text;
  }
  // to_chars writes no terminator, so the string is built from the range up to end: 1.5 gives
  // "1.5", 1e21 gives "1e+21".
  auto [end, ec] = std::to_chars(text, text + sizeof text, number);
  return ec == std::errc() ? std::string(text, end) : std::string("a number");
}

// Returns the number still as a double, known to be whole and within min and max inclusive. `type`
// appears only in the message for a value that is not a number.
Result<double, Error> integer_in_range(napi_env env, napi_value value, const char* name, const char* type,
                                       double min, double max) {
  double number = 0;
  napi_status status = napi_get_value_double(env, value, &number);
  if (status != napi_ok) {
    return Err(mismatch(status, env, value, (std::string("a number (") + type + ") for " + name).c_str()));
  }
  // NaN fails every comparison, so it is refused here too.
  if (!(number >= min && number <= max) || std::trunc(number) != number) {
    // For uint32, 1.5 passes the range test but truncates to 1 and is refused; 4294967296 is whole
    // but above max.
    return Err(Error::range(std::string(name) + " must be an integer from " + js_number_text(min) + " to " +
                            js_number_text(max) + ", received " + js_number_text(number)));
  }
  return number;
}

Result<std::uint32_t, Error> FromJs<std::uint32_t>::convert(napi_env env, napi_value value) {
  auto number = integer_in_range(env, value, "the argument", "uint32", 0, 4294967295.0);
  if (!number) return Err(std::move(number).error());
  // The range check must come first: converting an out-of-range double to an integer is undefined.
  // Within the range the cast is exact, and -0 becomes 0.
  return static_cast<std::uint32_t>(*number);
}

Result<std::int32_t, Error> FromJs<std::int32_t>::convert(napi_env env, napi_value value) {
  auto number = integer_in_range(env, value, "the argument", "int32", -2147483648.0, 2147483647.0);
  if (!number) return Err(std::move(number).error());
  return static_cast<std::int32_t>(*number);
}

Result<std::string, Error> FromJs<std::string>::convert(napi_env env, napi_value value) {
  std::size_t length = 0;
  // With a null buffer this only measures: length becomes the UTF-8 byte count, without the
  // terminator.
  napi_status status = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (status != napi_ok) return Err(mismatch(status, env, value, "a string"));
  std::string out(length, '\0');
  // The size passed includes the terminator, which lands on the string's own terminating null.
  // Passing just length would cut the text short.
  status = napi_get_value_string_utf8(env, value, out.data(), length + 1, &length);
  if (status != napi_ok) return Err(mismatch(status, env, value, "a string"));
  out.resize(length);
  return out;
}

Result<BufferView, Error> FromJs<BufferView>::convert(napi_env env, napi_value value) {
  void* data = nullptr;
  std::size_t size = 0;
  bool is_buffer = false;
  napi_status status = napi_is_buffer(env, value, &is_buffer);
  // Folds "not a Buffer" into the same failure path as a failed call, so both give the mismatch
  // message.
  if (status == napi_ok && !is_buffer) status = napi_invalid_arg;
  if (status == napi_ok) status = napi_get_buffer_info(env, value, &data, &size);
  if (status != napi_ok) return Err(mismatch(status, env, value, "a Buffer"));
  return BufferView{ByteView(static_cast<const std::uint8_t*>(data), size)};
}

Result<BufferArg, Error> FromJs<BufferArg>::convert(napi_env env, napi_value value) {
  auto view = FromJs<BufferView>::convert(env, value);
  if (!view) return Err(std::move(view).error());
  EnvState* state = env_state(env);
  // Checked before the reference is created, because BufferArg needs the settler to give it back.
  // After creation succeeds no error return is left that could strand it.
  if (state == nullptr || !state->settler) return Err(Error{napi_generic_failure, "module is not initialised"});
  napi_ref ref = nullptr;
  // An initial count of 1 makes the reference strong, so the Buffer is not collected while a
  // worker reads it.
  napi_status status = napi_create_reference(env, value, 1, &ref);
  if (status != napi_ok) return Err(Error{status, "failed to create napi ref"});
  return BufferArg(state->settler, ref, view->bytes.data(), view->bytes.size());
}

Result<std::optional<ConnectOptions>, Error> FromJs<std::optional<ConnectOptions>>::convert(napi_env env,
                                                                                             napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return Err(Error{status, "failed to read the type of NapiConnectOptions"});
  // A success holding an empty optional, which callers can tell apart from options given as an
  // empty object.
  if (type == napi_undefined || type == napi_null) return std::optional<ConnectOptions>();

  ConnectOptions options;
  napi_value field = nullptr;
  status = napi_get_named_property(env, value, "protocols", &field);
  if (status != napi_ok) {
    return Err(mismatch(status, env, value, "an object (NapiConnectOptions)"));
  }
  napi_valuetype field_type = napi_undefined;
  status = napi_typeof(env, field, &field_type);
  if (status != napi_ok) return Err(Error{status, "failed to read NapiConnectOptions.protocols"});
  // Only undefined leaves the default protocols; null goes on to the list conversion.
  if (field_type != napi_undefined) {
    auto protocols = FromJs<std::vector<std::string>>::convert(env, field);
    if (!protocols) {
      Error e = std::move(protocols).error();
      // Keeps the list converter's own message and status, adding just where the bad value was
      // found.
      e.message += " on NapiConnectOptions.protocols";
      return Err(std::move(e));
    }
    options.protocols = std::move(*protocols);
  }
  // Takes the whole options object, not one field of it.
  auto headers = read_connect_headers(env, value);
  if (!headers) return Err(std::move(headers).error());
  options.headers = std::move(*headers);
  auto requirements = read_optional_bool(env, value, "customCertificateRequirements");
  if (!requirements) return Err(std::move(requirements).error());
  options.custom_certificate_requirements = *requirements;
  return std::optional<ConnectOptions>(std::move(options));
}

}  // namespace wt::binding
