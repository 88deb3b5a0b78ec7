#pragma once
// The binding's error value: a Node-API status and a UTF-8 message. Scripts see it as an `Error`
// whose `message` is the message and whose `code` is the status name ("GenericFailure", ...).
#include <exception>
#include <string>
#include <utility>

#include <node_api.h>

namespace wt::binding {

struct Error {
  napi_status status = napi_generic_failure;  // reaches scripts as `code`
  std::string message;
  bool range = false;  // thrown as a RangeError: an argument outside its allowed values

  // An error of the binding's own logic or passed on from a lower layer: "GenericFailure".
  static Error generic(std::string message) { return Error{napi_generic_failure, std::move(message)}; }
  // An argument value outside its range: a RangeError with code "InvalidArg".
  static Error out_of_range(std::string message) { return Error{napi_invalid_arg, std::move(message), true}; }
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
