#pragma once
// Argument conversions, JavaScript to native. Each reads one value with the Node-API call of its
// declared type and fails with that call's status; the message names the JavaScript type received
// and the native type expected. Integers are range-checked after the read: a number that is not
// an integer in the declared range throws a RangeError, never wraps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <node_api.h>

#include "base/result.h"
#include "binding/buffer_arg.h"
#include "binding/buffer_view.h"
#include "binding/error.h"
#include "http/header_map.h"

namespace wt::binding {

// The name of an argument as scripts know it, usable as a template argument.
template <std::size_t N>
struct ArgName {
  constexpr ArgName(const char (&text)[N]) { std::copy_n(text, N, chars); }
  char chars[N]{};
};

// An integer argument named `Name` that must lie in [Min, Max]. A number that is not an integer
// (NaN, Infinity, 1.5) or lies outside throws a RangeError ("GenericFailure") naming the argument
// and the range, for example "maxSize must be an integer from 1 to 4294967295, received 0";
// a value that is no number fails with "NumberExpected".
template <class T, ArgName Name, T Min = std::numeric_limits<T>::min(), T Max = std::numeric_limits<T>::max()>
struct Integer {
  T value = 0;
};

// A WebTransport application error code: 32 bits (draft-ietf-webtrans-http3 section 4.4), for
// reset, stop and close.
using ErrorCode = Integer<std::uint32_t, "code">;
// The most bytes a read may return. At least 1: a read of 0 bytes would resolve an empty Buffer
// again and again with data waiting, so a read loop could never make progress.
using ReadSize = Integer<std::uint32_t, "maxSize", 1>;
// A send stream's priority: signed 32 bits, larger first.
using Priority = Integer<std::int32_t, "priority">;
// The status of NapiRequest.reject: 16 bits (the request checks the HTTP range itself).
using U16 = Integer<std::uint16_t, "status">;

// NapiConnectOptions: the options of NapiClient.connect.
struct ConnectOptions {
  std::optional<std::vector<std::string>> protocols;
  http::HeaderMap headers;  // further request fields, checked (header_fields.h)
  bool custom_certificate_requirements = false;  // customCertificateRequirements (endpoint::ConnectOptions)
};

// The JavaScript type of `value` as `typeof` names it ("number", "string", "undefined", ...).
const char* js_type_name(napi_env env, napi_value value) noexcept;

// The number `value` holds when it is an integer from `min` to `max`; otherwise a RangeError
// naming `name`, or the Node-API status when it is no number (the message names `type`).
Result<double, Error> integer_in_range(napi_env env, napi_value value, const char* name, const char* type,
                                       double min, double max);

// A number as JavaScript's String() writes it: "NaN", "-Infinity", "4294967296", "1.5", "1e+21".
std::string js_number_text(double number);

template <class T>
struct FromJs;  // static Result<T, Error> convert(napi_env, napi_value)

template <class T, ArgName Name, T Min, T Max>
struct FromJs<Integer<T, Name, Min, Max>> {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 4, "every value of T must be exact as a double");
  static Result<Integer<T, Name, Min, Max>, Error> convert(napi_env env, napi_value value) {
    constexpr const char* type = std::is_signed_v<T> ? (sizeof(T) == 4 ? "int32" : "int16")
                                                     : (sizeof(T) == 4 ? "uint32" : "uint16");
    auto number = integer_in_range(env, value, Name.chars, type, static_cast<double>(Min), static_cast<double>(Max));
    if (!number) return Err(std::move(number).error());
    return Integer<T, Name, Min, Max>{static_cast<T>(*number)};
  }
};

// Unnamed 32-bit integers, range-checked in the same way ("the argument must be ...").
template <>
struct FromJs<std::uint32_t> {
  static Result<std::uint32_t, Error> convert(napi_env env, napi_value value);
};
template <>
struct FromJs<std::int32_t> {
  static Result<std::int32_t, Error> convert(napi_env env, napi_value value);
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
