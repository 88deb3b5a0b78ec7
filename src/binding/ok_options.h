#pragma once
// The options of NapiRequest.ok, read on the JavaScript thread: `protocol` (a string, one of the
// client's offered protocols; checked against them by the call itself), `headers` (response
// fields, see header_fields.h) and `status` (an integer from 200 to 299, default 200; every 2xx
// establishes the session at the client). Absent when undefined or null; `undefined` fields are
// absent too. A status outside 200 to 299 is thrown ("GenericFailure").
#include <cstdint>
#include <optional>
#include <string>

#include <node_api.h>

#include "base/result.h"
#include "binding/convert.h"
#include "binding/error.h"
#include "http/header_map.h"

namespace wt::binding {

struct OkOptions {
  std::optional<std::string> protocol;  // the protocol to select
  http::HeaderMap headers;              // further response fields, checked
  std::uint16_t status = 200;           // a 2xx status
};

template <>
struct FromJs<std::optional<OkOptions>> {
  static Result<std::optional<OkOptions>, Error> convert(napi_env env, napi_value value);
};

}  // namespace wt::binding
