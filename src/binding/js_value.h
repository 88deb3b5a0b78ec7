#pragma once
// Results as the native side describes them, converted to JavaScript values on the JavaScript
// thread (to_js). A description holds no JavaScript value, so it can be built on a worker.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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

// NapiCloseInfo: how a session ended. As JavaScript: `closeCode`, `reason`, `how`.
struct CloseInfo {
  std::uint32_t close_code = 0;
  std::string reason;
  std::string how = "failed";  // "local", "remote" or "failed"
};

// An array of strings.
using StringList = std::vector<std::string>;

// Header fields: an array of [name, value] arrays, in order.
struct FieldList {
  std::vector<std::pair<std::string, std::string>> lines;
};

// A socket address as node:net describes one: `address` (text form), `family`
// ("IPv4" or "IPv6"), `port`.
struct AddressInfo {
  std::string address;
  bool v6 = false;
  std::uint16_t port = 0;
};

// A plain object of numbers, then of nested objects of the same kind, properties in the order
// given: the statistics members.
struct NumberRecord {
  std::vector<std::pair<const char*, double>> numbers;
  std::vector<std::pair<const char*, NumberRecord>> records;
};

// Bytes become a new Buffer holding a copy of them.
using JsValue = std::variant<Undefined, Null, bool, std::uint32_t, std::string, Bytes, StreamError, CloseInfo,
                             NewInstance, StringList, FieldList, AddressInfo, NumberRecord>;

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
