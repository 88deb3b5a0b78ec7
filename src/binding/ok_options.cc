/*
 * Converts the script's argument to ok() into an OkOptions made of plain C++ values. Fields are
 * read in the order protocol, headers, status, and the first failure ends the conversion, so an
 * object with several bad fields reports just the earliest. A field that is absent keeps the
 * default from the struct.
 */
#include "binding/ok_options.h"

#include <cstdio>
#include <utility>

#include "binding/header_fields.h"

namespace wt::binding {

namespace {

// The named field of `object`, or none when it is undefined or null.
Result<std::optional<napi_value>, Error> field(napi_env env, napi_value object, const char* name) {
  napi_value value = nullptr;
  napi_valuetype type = napi_undefined;
  // Reading a property may run script, such as a getter that throws, so it can fail even on a real
  // object.
  napi_status status = napi_get_named_property(env, object, name, &value);
  if (status == napi_ok) status = napi_typeof(env, value, &type);
  if (status != napi_ok) return Err(Error{status, std::string("failed to read ok() options.") + name});
  if (type == napi_undefined || type == napi_null) return std::optional<napi_value>();
  return std::optional<napi_value>(value);
}

}  // namespace

Result<std::optional<OkOptions>, Error> FromJs<std::optional<OkOptions>>::convert(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return Err(Error{status, "failed to read the type of ok() options"});
  // No options at all yields an empty optional, whereas an empty object yields an OkOptions with
  // its defaults, status 200 among them.
  if (type == napi_undefined || type == napi_null) return std::optional<OkOptions>();
  if (type != napi_object) {
    return Err(Error{napi_object_expected,
                     std::string("expected an object (ok() options), received a JavaScript ") + js_type_name(env, value)});
  }

  OkOptions options;
  auto protocol = field(env, value, "protocol");
  if (!protocol) return Err(std::move(protocol).error());
  if (*protocol) {
    auto text = FromJs<std::string>::convert(env, **protocol);
    if (!text) {
      Error e = std::move(text).error();
      e.message += " in ok() options.protocol";
      return Err(std::move(e));
    }
    options.protocol = std::move(*text);
  }

  auto headers = field(env, value, "headers");
  if (!headers) return Err(std::move(headers).error());
  if (*headers) {
    auto map = read_header_fields(env, **headers, FieldsFor::Response, "ok() options.headers");
    if (!map) return Err(std::move(map).error());
    options.headers = std::move(*map);
  }

  auto status_field = field(env, value, "status");
  if (!status_field) return Err(std::move(status_field).error());
  if (*status_field) {
    double number = 0;
    status = napi_get_value_double(env, **status_field, &number);
    if (status != napi_ok) {
      return Err(Error{status, std::string("expected a number in ok() options.status, received a JavaScript ") +
                                   js_type_name(env, **status_field)});
    }
    // The negated range test also refuses NaN, for which both comparisons are false. It comes
    // first so that the cast to int sees only 200 to 299, where it is well defined. With 204.5 the
    // range passes, the cast gives 204, and the inequality refuses it.
    if (!(number >= 200 && number <= 299) || number != static_cast<double>(static_cast<int>(number))) {
      char shown[32];
      // The longest output of this format is 24 characters, as for the most negative double, so 32
      // bytes suffice.
      std::snprintf(shown, sizeof shown, "%.17g", number);
      return Err(Error::generic(std::string("ok() takes a 2xx status (200 to 299), not ") + shown +
                                "; use reject() to refuse"));
    }
    options.status = static_cast<std::uint16_t>(number);
  }
  return std::optional<OkOptions>(std::move(options));
}

}  // namespace wt::binding
