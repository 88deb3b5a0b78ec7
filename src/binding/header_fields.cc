/*
 * Converts the header fields a script passes into a checked `http::HeaderMap`. Both accepted
 * shapes, an array of pairs and a plain object, are first flattened into one list of name and
 * value strings; each entry then goes through `check_header_field()` and a duplicate test before
 * it joins the map. The role chooses which reserved names are refused. The first failure ends the
 * conversion with an error, so a caller never gets a partly filled map.
 */
#include "binding/header_fields.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "http/header_name.h"
#include "http/header_value.h"

namespace wt::binding {

namespace {

using Given = std::vector<std::pair<std::string, std::string>>;

// Carries "InvalidArg" but leaves `range` unset, so a wrong shape is thrown as a plain `Error`,
// not as a RangeError.
Error shape_error(std::string_view what, std::string_view detail) {
  return Error{napi_invalid_arg, std::string(what) + ": " + std::string(detail)};
}

// Puts the name in double quotes between the two texts, as in: header field "wt-protocol" is set
// by the module (use `protocol`).
Error quoted(std::string_view before, std::string_view name, std::string_view after = "") {
  return Error::generic(std::string(before) + " \"" + std::string(name) + "\"" + std::string(after));
}

// Every field line that HTTP/3 forbids (RFC 9114 section 4.2).
constexpr std::array<std::string_view, 5> kConnectionSpecific = {"connection", "keep-alive", "proxy-connection",
                                                                 "transfer-encoding", "upgrade"};

// The names the module sets itself, and the option that sets it when there is one.
struct Reserved {
  std::string_view name;
  std::string_view hint;
};
// Entries are compared for equality with the text of the parsed name, so they must be spelled the
// way `HeaderName` gives it back.
constexpr std::array<Reserved, 2> kRequestReserved = {{{"wt-available-protocols", " (use `protocols`)"},
                                                       {"sec-webtransport-http3-draft02", ""}}};
constexpr std::array<Reserved, 2> kResponseReserved = {{{"wt-protocol", " (use `protocol`)"},
                                                        {"sec-webtransport-http3-draft", ""}}};

// Accepts tabs and the bytes 0x20 to 0x7E, with no blank at either end: "a b" passes, " a" fails,
// and so do line breaks and any non-ASCII character, whose UTF-8 bytes are all above 0x7E. An
// empty value passes, and testing for it first keeps `front()` and `back()` off an empty view.
bool is_field_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return value.empty() || (!blank(value.front()) && !blank(value.back()));
}

// Adds the place to the conversion's own message and keeps its status, so the script learns which
// argument held the value that is not a string.
Result<std::string, Error> read_string(napi_env env, napi_value value, std::string_view what) {
  auto text = FromJs<std::string>::convert(env, value);
  if (!text) {
    Error e = std::move(text).error();
    e.message += " in " + std::string(what);
    return Err(std::move(e));
  }
  return std::move(*text);
}

// [[name, value], ...]
Result<Given, Error> read_pairs(napi_env env, napi_value array, std::string_view what) {
  std::uint32_t length = 0;
  napi_status status = napi_get_array_length(env, array, &length);
  if (status != napi_ok) return Err(Error{status, "failed to read " + std::string(what)});
  Given given;
  for (std::uint32_t i = 0; i < length; ++i) {
    napi_value entry = nullptr;
    bool is_array = false;
    std::uint32_t size = 0;
    status = napi_get_element(env, array, i, &entry);
    if (status == napi_ok) status = napi_is_array(env, entry, &is_array);
    // The length is asked for only when the entry is an array. Otherwise the call itself would
    // fail, and the script would get "failed to read" instead of the message about pairs below.
    if (status == napi_ok && is_array) status = napi_get_array_length(env, entry, &size);
    if (status != napi_ok) return Err(Error{status, "failed to read " + std::string(what)});
    // Exactly two elements: ["a"] and ["a", "b", "c"] are both refused. A hole in the outer array
    // reads as undefined and ends here too.
    if (!is_array || size != 2) return Err(shape_error(what, "each entry must be a [name, value] pair of strings"));
    std::array<std::string, 2> pair;
    for (std::uint32_t k = 0; k < 2; ++k) {
      napi_value part = nullptr;
      status = napi_get_element(env, entry, k, &part);
      if (status != napi_ok) return Err(Error{status, "failed to read " + std::string(what)});
      auto text = read_string(env, part, what);
      if (!text) return Err(std::move(text).error());
      pair[k] = std::move(*text);
    }
    given.emplace_back(std::move(pair[0]), std::move(pair[1]));
  }
  return given;
}

// { name: value, ... }: the object's own enumerable string keys.
Result<Given, Error> read_object(napi_env env, napi_value object, std::string_view what) {
  napi_value names = nullptr;
  // Numeric keys are asked for as strings: the key of { 1: "x" } arrives as "1". As a number it
  // would fail in `read_string()`, which takes strings only. The cast is needed because combining
  // two enumerators with | gives an integer.
  napi_status status = napi_get_all_property_names(env, object, napi_key_own_only,
                                                   static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols),
                                                   napi_key_numbers_to_strings, &names);
  std::uint32_t length = 0;
  if (status == napi_ok) status = napi_get_array_length(env, names, &length);
  if (status != napi_ok) return Err(Error{status, "failed to read " + std::string(what)});
  Given given;
  for (std::uint32_t i = 0; i < length; ++i) {
    napi_value key = nullptr;
    napi_value field = nullptr;
    status = napi_get_element(env, names, i, &key);
    // Reading a property can run a getter of the script. If that throws, the status is not
    // `napi_ok` and the exception stays pending in the environment.
    if (status == napi_ok) status = napi_get_property(env, object, key, &field);
    if (status != napi_ok) return Err(Error{status, "failed to read " + std::string(what)});
    auto name = read_string(env, key, what);
    if (!name) return Err(std::move(name).error());
    auto text = read_string(env, field, what);
    if (!text) return Err(std::move(text).error());
    given.emplace_back(std::move(*name), std::move(*text));
  }
  return given;
}

}  // namespace

Result<http::HeaderMap::Entry, Error> check_header_field(std::string_view name, std::string_view value,
                                                         FieldsFor role) {
  // Tested before parsing so that a name like ":path" gets a message of its own, not the general
  // one for invalid names.
  if (name.starts_with(':')) return Err(quoted("pseudo-header field", name, " cannot be set"));
  auto parsed = http::HeaderName::parse(name);
  if (!parsed) return Err(quoted("invalid header field name", name));
  // The checks from here on use the parsed name's text rather than the spelling the script gave.
  const std::string_view lower = parsed->text();
  const auto& reserved = role == FieldsFor::Request ? kRequestReserved : kResponseReserved;
  for (const Reserved& r : reserved) {
    if (lower == r.name) return Err(quoted("header field", lower, " is set by the module" + std::string(r.hint)));
  }
  // `te` is the one connection-specific name with an allowed use: the exact value "trailers"
  // passes, while "gzip" or "trailers, gzip" is refused.
  const bool te_other_than_trailers = lower == "te" && value != "trailers";
  if (te_other_than_trailers ||
      std::find(kConnectionSpecific.begin(), kConnectionSpecific.end(), lower) != kConnectionSpecific.end()) {
    return Err(quoted("connection-specific header field", lower, " is not allowed in HTTP/3"));
  }
  if (!is_field_value(value)) return Err(quoted("invalid value for header field", lower));
  auto parsed_value = http::HeaderValue::parse(value);
  if (!parsed_value) return Err(quoted("invalid value for header field", lower));
  // `lower` is a view, so the parsed name is moved away only here, after its last use.
  return http::HeaderMap::Entry{std::move(*parsed), std::move(*parsed_value)};
}

Result<http::HeaderMap, Error> read_header_fields(napi_env env, napi_value value, FieldsFor role,
                                                  std::string_view what) {
  napi_valuetype type = napi_undefined;
  bool is_array = false;
  napi_status status = napi_typeof(env, value, &type);
  if (status == napi_ok) status = napi_is_array(env, value, &is_array);
  if (status != napi_ok) return Err(Error{status, "failed to read " + std::string(what)});
  // A function has a `typeof` of its own and is refused here, as is null; the callers in this file
  // deal with null and undefined beforehand.
  if (type != napi_object) {
    return Err(Error{napi_object_expected, std::string(what) + ": expected an array of [name, value] pairs or an "
                                               "object, received a JavaScript " + js_type_name(env, value)});
  }
  // An array also has the type "object", so only `is_array` tells the two shapes apart.
  auto given = is_array ? read_pairs(env, value, what) : read_object(env, value, what);
  if (!given) return Err(std::move(given).error());

  http::HeaderMap map;
  for (const auto& [name, text] : *given) {
    auto field = check_header_field(name, text, role);
    if (!field) return Err(std::move(field).error());
    // Compared by parsed name, and before the entry is moved into the map. A repeated name is an
    // error even when both values are equal.
    if (map.contains(field->first.text())) {
      return Err(quoted("header field", field->first.text(), " is given twice (one value per name is sent)"));
    }
    map.append(std::move(field->first), std::move(field->second));
  }
  return map;
}

Result<http::HeaderMap, Error> read_connect_headers(napi_env env, napi_value options) {
  napi_value field = nullptr;
  napi_valuetype type = napi_undefined;
  napi_status status = napi_get_named_property(env, options, "headers", &field);
  if (status == napi_ok) status = napi_typeof(env, field, &type);
  if (status != napi_ok) return Err(Error{status, "failed to read NapiConnectOptions.headers"});
  // A property that is absent reads as undefined, so leaving `headers` out, or setting it to null,
  // means no further fields.
  if (type == napi_undefined || type == napi_null) return http::HeaderMap{};
  return read_header_fields(env, field, FieldsFor::Request, "NapiConnectOptions.headers");
}

Result<std::optional<ResponseFields>, Error> FromJs<std::optional<ResponseFields>>::convert(napi_env env,
                                                                                            napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return Err(Error{status, "failed to read the type of headers"});
  // Undefined and null give an empty optional, whereas {} or [] gives a `ResponseFields` with an
  // empty map, so the caller can tell the two cases apart.
  if (type == napi_undefined || type == napi_null) return std::optional<ResponseFields>();
  auto map = read_header_fields(env, value, FieldsFor::Response, "headers");
  if (!map) return Err(std::move(map).error());
  return std::optional<ResponseFields>(ResponseFields{std::move(*map)});
}

}  // namespace wt::binding
