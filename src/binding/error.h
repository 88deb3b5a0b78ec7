#pragma once
// The binding's error value: a Node-API status, a UTF-8 message and the JavaScript class to build.
// Scripts see it as an `Error` (or a `RangeError`) whose `message` is the message and whose `code`
// is the status name ("GenericFailure", ...).
#include <exception>
#include <string>
#include <utility>

#include <node_api.h>

namespace wt::binding {

struct Error {
  enum class Class { Error, RangeError };

  napi_status status = napi_generic_failure;  // reaches scripts as `code`
  std::string message;
  Class js_class = Class::Error;  // the constructor of the object scripts receive

  // An error of the binding's own logic or passed on from a lower layer: "GenericFailure".
  static Error generic(std::string message) { return Error{napi_generic_failure, std::move(message)}; }
  // An argument of the right type outside its range (a number that is not an integer in range, a
  // Buffer of the wrong length): a `RangeError` with `code` "GenericFailure".
  static Error range(std::string message) {
    return Error{napi_generic_failure, std::move(message), Class::RangeError};
  }
};

// The error of a body that ended by an exception: "GenericFailure" with the exception's own text, or
// a fixed text when it has none.
Error abnormal_end(const std::exception_ptr& exception);

// The status name without its "napi_" prefix, in mixed case ("InvalidArg"); "Unknown" past the table.
const char* status_name(napi_status status) noexcept;

// A new `Error` object with `message` and `code` (napi_create_error). Null when even that fails.
napi_value make_error_object(napi_env env, const Error& error) noexcept;

// Throws `error` into `env`; an exception already pending is rethrown in its place. Returns null, the
// value a callback returns after throwing.
napi_value throw_error(napi_env env, const Error& error) noexcept;

// Throws an `Error` with `message` and no `code` (the construction refusal).
napi_value throw_plain(napi_env env, const char* message) noexcept;

}  // namespace wt::binding
