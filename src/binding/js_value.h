#pragma once
// Results as the native side describes them, converted to JavaScript values on the JavaScript
// thread (to_js). A description holds no JavaScript value, so it can be built on a worker.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <node_api.h>

#include "base/bytes.h"
#include "base/result.h"
#include "binding/class_id.h"
#include "binding/error.h"

namespace wt::binding {

// `undefined` and `null`.
struct Undefined {};
struct Null {};

// A native object that becomes a new instance of its class.
struct NewInstance {
  ClassId id;
  std::unique_ptr<Native> object;
};

// NapiErrorSource: who is at fault in a NapiStreamError.
enum class ErrorSource { Stream, Session };
const char* error_source_text(ErrorSource source) noexcept;  // "stream", "session"

// NapiStreamError: a stream failure resolved as a value. As JavaScript: `source`, `message`, then
// `streamErrorCode` only when the code is known.
struct StreamError {
  std::string message;
  std::optional<std::uint32_t> stream_error_code;
  ErrorSource source = ErrorSource::Stream;
};

// NapiCloseInfo: how a session ended. As JavaScript: `closeCode`, `reason`.
struct CloseInfo {
  std::uint32_t close_code = 0;
  std::string reason;
};

// Bytes become a new Buffer holding a copy of them.
using JsValue =
    std::variant<Undefined, Null, bool, std::uint32_t, std::string, Bytes, StreamError, CloseInfo, NewInstance>;

// What every method body ends with.
using Outcome = Result<JsValue, Error>;

// Converts on the JavaScript thread; consumes the value (bytes and native objects move into it).
Result<napi_value, Error> to_js(napi_env env, JsValue&& value);

// A new instance of `object`'s class wrapping it: the module's own construction, then napi_wrap and
// the type tag. On failure the object is destroyed.
Result<napi_value, Error> make_instance(napi_env env, NewInstance&& object);

template <class T>
NewInstance new_instance(std::unique_ptr<T> object) {
  return NewInstance{T::kClass, std::move(object)};
}

}  // namespace wt::binding
