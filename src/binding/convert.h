#pragma once
// Argument conversions, JavaScript to native. Each reads one value with the Node-API call of its
// declared type and fails with that call's status; the message names the JavaScript type received
// and the native type expected.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <node_api.h>

#include "base/result.h"
#include "binding/buffer_arg.h"
#include "binding/buffer_view.h"
#include "binding/error.h"
#include "http/header_map.h"

namespace wt::binding {

// A 16-bit unsigned argument: read as 32 bits, then range-checked ("GenericFailure").
struct U16 {
  std::uint16_t value = 0;
};

// NapiConnectOptions: the options of NapiClient.connect.
struct ConnectOptions {
  std::optional<std::vector<std::string>> protocols;
  http::HeaderMap headers;  // further request fields, checked (header_fields.h)
};

// The JavaScript type of `value` as `typeof` names it ("number", "string", "undefined", ...).
const char* js_type_name(napi_env env, napi_value value) noexcept;

template <class T>
struct FromJs;  // static Result<T, Error> convert(napi_env, napi_value)

template <>
struct FromJs<std::uint32_t> {
  static Result<std::uint32_t, Error> convert(napi_env env, napi_value value);
};
template <>
struct FromJs<std::int32_t> {
  static Result<std::int32_t, Error> convert(napi_env env, napi_value value);
};
template <>
struct FromJs<U16> {
  static Result<U16, Error> convert(napi_env env, napi_value value);
};
template <>
struct FromJs<std::string> {
  static Result<std::string, Error> convert(napi_env env, napi_value value);
};
template <>
struct FromJs<BufferArg> {
  static Result<BufferArg, Error> convert(napi_env env, napi_value value);
};
template <>
struct FromJs<BufferView> {
  static Result<BufferView, Error> convert(napi_env env, napi_value value);
};
template <>
struct FromJs<std::optional<ConnectOptions>> {
  static Result<std::optional<ConnectOptions>, Error> convert(napi_env env, napi_value value);
};

// Arrays: the length by napi_get_array_length, then every element converted as T; the first element
// that does not convert fails the whole argument.
template <class T>
struct FromJs<std::vector<T>> {
  static Result<std::vector<T>, Error> convert(napi_env env, napi_value value) {
    std::uint32_t length = 0;
    napi_status status = napi_get_array_length(env, value, &length);
    if (status != napi_ok) {
      return Err(Error{status, std::string("expected an array, received ") + js_type_name(env, value)});
    }
    std::vector<T> out;
    out.reserve(length);
    for (std::uint32_t i = 0; i < length; ++i) {
      napi_value element = nullptr;
      status = napi_get_element(env, value, i, &element);
      if (status != napi_ok) return Err(Error{status, "failed to read an array element"});
      auto converted = FromJs<T>::convert(env, element);
      if (!converted) return Err(std::move(converted).error());
      out.push_back(std::move(*converted));
    }
    return out;
  }
};

}  // namespace wt::binding
