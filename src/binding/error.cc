/*
 * Turns the binding's error values into JavaScript exceptions. `throw_error()` builds its object
 * with `make_error_object()`, which takes the `code` text from the status table, and
 * `abnormal_end()` makes an error value out of a C++ exception.
 */
#include "binding/error.h"

#include <array>

namespace wt::binding {

namespace {

// Indexed by napi_status (js_native_api_types.h, Node-API 8).
constexpr std::array<const char*, 23> kStatusNames = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};

}  // namespace

// Statuses 0 to 22 index the table and 23 gives "Unknown", so a name must stand at the position of
// its status's number.
const char* status_name(napi_status status) noexcept {
  auto index = static_cast<std::size_t>(status);
  return index < kStatusNames.size() ? kStatusNames[index] : "Unknown";
}

napi_value make_error_object(napi_env env, const Error& error) noexcept {
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value object = nullptr;
  if (napi_create_string_utf8(env, status_name(error.status), NAPI_AUTO_LENGTH, &code) != napi_ok) return nullptr;
  if (napi_create_string_utf8(env, error.message.data(), error.message.size(), &message) != napi_ok) return nullptr;
  const napi_status made = error.range ? napi_create_range_error(env, code, message, &object)
                                       : napi_create_error(env, code, message, &object);
  if (made != napi_ok) return nullptr;
  return object;
}

napi_value throw_error(napi_env env, const Error& error) noexcept {
  bool pending = false;
  // An exception raised by script code, such as a getter that threw during a conversion, says more
  // than the error made from the failed call, so it wins. It is cleared first because `napi_throw`
  // refuses to run while an exception is pending.
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value exception = nullptr;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) napi_throw(env, exception);
    return nullptr;
  }
  if (napi_value object = make_error_object(env, error)) {
    napi_throw(env, object);
  } else {
    // Last resort when the object could not be built: this throws a plain `Error` even if `range`
    // is set.
    napi_throw_error(env, status_name(error.status), error.message.c_str());
  }
  return nullptr;
}

napi_value throw_plain(napi_env env, const char* message) noexcept {
  napi_throw_error(env, nullptr, message);
  return nullptr;
}

// `exception` must not be null, since rethrowing a null pointer is undefined. An exception not
// derived from `std::exception`, or one with an empty text, falls through to the fixed message.
Error abnormal_end(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    if (e.what() != nullptr && *e.what() != '\0') return Error::generic(e.what());
  } catch (...) {
  }
  return Error::generic("asynchronous function failed");
}

}  // namespace wt::binding
