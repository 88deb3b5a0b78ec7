#pragma once
// Header fields given by scripts (the `headers` of NapiClient.connect, NapiRequest.ok and
// NapiRequest.reject): an array of [name, value] pairs or a plain object of name: value strings,
// read and checked on the JavaScript thread before anything runs, so that a bad field is thrown at
// the call. Checks, in order, with the message thrown (all "GenericFailure"):
// - a name beginning with ':' is a pseudo-header field, which only the module sets;
// - a name must be an HTTP token (RFC 9110 section 5.6.2); upper case is folded to lower;
// - names the module sets itself are refused (for a request "wt-available-protocols", which
//   `protocols` fills, and "sec-webtransport-http3-draft02"; for a response "wt-protocol", which
//   `protocol` fills, and "sec-webtransport-http3-draft");
// - connection-specific fields (RFC 9114 section 4.2) are refused;
// - a value holds visible ASCII, spaces and tabs only, with no space or tab at either end;
// - a name given twice is refused: one value per name is sent.
// A wrong shape (not an array or object, an entry that is not a pair of strings) is thrown with
// "InvalidArg".
#include <optional>
#include <string_view>

#include <node_api.h>

#include "base/result.h"
#include "binding/convert.h"
#include "binding/error.h"
#include "http/header_map.h"

namespace wt::binding {

// Whose fields: they differ in the names the module sets itself.
enum class FieldsFor { Request, Response };

// Reads `value` as header fields for `role`; `what` names the argument in messages
// ("NapiConnectOptions.headers").
Result<http::HeaderMap, Error> read_header_fields(napi_env env, napi_value value, FieldsFor role,
                                                  std::string_view what);

// The `headers` field of NapiConnectOptions `options`: empty when undefined or null.
Result<http::HeaderMap, Error> read_connect_headers(napi_env env, napi_value options);

// Checks one field as read_header_fields does; the validated pair on success.
Result<http::HeaderMap::Entry, Error> check_header_field(std::string_view name, std::string_view value,
                                                         FieldsFor role);

// An optional argument of response fields (`reject`'s second): absent when undefined or null.
struct ResponseFields {
  http::HeaderMap map;
};

template <>
struct FromJs<std::optional<ResponseFields>> {
  static Result<std::optional<ResponseFields>, Error> convert(napi_env env, napi_value value);
};

}  // namespace wt::binding
