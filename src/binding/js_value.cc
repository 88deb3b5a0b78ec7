/*
 * Turns result descriptions, which hold no JavaScript values, into JavaScript values through
 * Node-API. to_js picks one helper by the alternative a JsValue holds, and the helpers for objects
 * with a fixed set of names share make_plain. The first call that fails ends the conversion, and
 * its napi_status travels back inside an Error instead of being thrown here. Native objects take a
 * path of their own through make_instance, where ownership passes from a unique_ptr to the
 * JavaScript instance. The handles are created in the caller's handle scope, so one must be open.
 */
#include "binding/js_value.h"

#include <utility>

#include "binding/env_state.h"

namespace wt::binding {

namespace {

// `value` is read after `status` has been computed (argument order is unspecified).
Result<napi_value, Error> checked(napi_status status, const napi_value& value, const char* what) {
  if (status != napi_ok) return Err(Error{status, std::string("failed to create ") + what});
  return value;
}

// The length is passed explicitly, so a NUL inside the text does not cut the string short.
Result<napi_value, Error> make_string(napi_env env, const std::string& text) {
  napi_value value = nullptr;
  return checked(napi_create_string_utf8(env, text.data(), text.size(), &value), value, "a string");
}

// Byte results are copied into a new Buffer, whatever their size. Wrapping the native bytes in an
// external Buffer would save the copy, but the bytes would then be freed only when the Buffer is
// collected: a receiving worker kept touching fresh memory (about three times the page faults
// for 1 MiB reads), and bulk reads ran slower than with the copy, made on the JavaScript thread,
// after which the worker's next buffer reuses the memory.
Result<napi_value, Error> make_bytes(napi_env env, Bytes&& bytes) {
  napi_value value = nullptr;
  // With no bytes there is nothing to copy from, so an empty result asks for a zero-length Buffer
  // and never passes its data pointer on.
  if (bytes.empty()) return checked(napi_create_buffer(env, 0, nullptr, &value), value, "a Buffer");
  void* copy = nullptr;
  return checked(napi_create_buffer_copy(env, bytes.size(), bytes.data(), &copy, &value), value, "a Buffer");
}

// A plain object with the given properties, in order (napi_define_properties).
template <std::size_t N>
Result<napi_value, Error> make_plain(napi_env env, const std::array<const char*, N>& names,
                                     const std::array<napi_value, N>& values, std::size_t count) {
  napi_value object = nullptr;
  napi_status status = napi_create_object(env, &object);
  if (status != napi_ok) return Err(Error{status, "failed to create an object"});
  // `count` may be smaller than N, which lets a caller leave out trailing properties; it must
  // never exceed N. Entries past `count` stay zeroed and are not handed to Node-API.
  std::array<napi_property_descriptor, N> props{};
  for (std::size_t i = 0; i < count; ++i) {
    // napi_default_jsproperty makes the property writable, enumerable and configurable, as plain
    // assignment would. With napi_default it would be read-only and missing from Object.keys.
    props[i] = napi_property_descriptor{names[i], nullptr, nullptr, nullptr, nullptr, values[i],
                                        napi_default_jsproperty, nullptr};
  }
  status = napi_define_properties(env, object, count, props.data());
  if (status != napi_ok) return Err(Error{status, "failed to define object properties"});
  return object;
}

// Each step runs only if the one before succeeded, so `status` ends up holding the first failure
// and one check covers them all.
Result<napi_value, Error> make_stream_error(napi_env env, const StreamError& error) {
  napi_value source = nullptr;
  napi_value message = nullptr;
  napi_value code = nullptr;
  napi_status status = napi_create_string_utf8(env, error_source_text(error.source), NAPI_AUTO_LENGTH, &source);
  if (status == napi_ok) status = napi_create_string_utf8(env, error.message.data(), error.message.size(), &message);
  if (status == napi_ok && error.stream_error_code) status = napi_create_uint32(env, *error.stream_error_code, &code);
  if (status != napi_ok) return Err(Error{status, "failed to create NapiStreamError"});
  // Without a stream error code `code` is still nullptr, and the count of 2 keeps that entry from
  // being defined. With code 7 the object has three properties; without one it has only `source`
  // and `message`, and the key `streamErrorCode` does not exist at all, rather than being present
  // as undefined.
  return make_plain<3>(env, {"source", "message", "streamErrorCode"}, {source, message, code},
                       error.stream_error_code ? 3 : 2);
}

// Uses the same chained status as make_stream_error, but all three properties are present every
// time, whatever the values are: an empty reason becomes an empty string.
Result<napi_value, Error> make_close_info(napi_env env, const CloseInfo& info) {
  napi_value code = nullptr;
  napi_value reason = nullptr;
  napi_value how = nullptr;
  napi_status status = napi_create_uint32(env, info.close_code, &code);
  if (status == napi_ok) status = napi_create_string_utf8(env, info.reason.data(), info.reason.size(), &reason);
  if (status == napi_ok) status = napi_create_string_utf8(env, info.how.data(), info.how.size(), &how);
  if (status != napi_ok) return Err(Error{status, "failed to create NapiCloseInfo"});
  return make_plain<3>(env, {"closeCode", "reason", "how"}, {code, reason, how}, 3);
}

// An array whose elements `make` creates, in order.
template <class T, class Make>
Result<napi_value, Error> make_array(napi_env env, const std::vector<T>& items, Make make) {
  napi_value array = nullptr;
  // The length is set up front and the loop fills indexes 0 to size - 1, so an array that is
  // returned has no holes. An empty vector gives an empty array.
  napi_status status = napi_create_array_with_length(env, items.size(), &array);
  if (status != napi_ok) return Err(Error{status, "failed to create an array"});
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto element = make(items[i]);
    // One element that cannot be made abandons the whole array; the error of that element is
    // passed on unchanged.
    if (!element) return Err(std::move(element).error());
    status = napi_set_element(env, array, static_cast<std::uint32_t>(i), *element);
    if (status != napi_ok) return Err(Error{status, "failed to set an array element"});
  }
  return array;
}

Result<napi_value, Error> make_string_list(napi_env env, const StringList& list) {
  return make_array(env, list, [env](const std::string& text) { return make_string(env, text); });
}

// Each line becomes an inner array of two strings. Lines are neither merged nor sorted: ("a", "1")
// and ("a", "2") give [["a", "1"], ["a", "2"]].
Result<napi_value, Error> make_field_list(napi_env env, const FieldList& fields) {
  return make_array(env, fields.lines, [env](const std::pair<std::string, std::string>& line) {
    const StringList pair = {line.first, line.second};
    return make_string_list(env, pair);
  });
}

// `family` is derived from the v6 flag alone; the address text is not examined, so whoever fills
// in AddressInfo must keep the two in agreement.
Result<napi_value, Error> make_address(napi_env env, const AddressInfo& info) {
  napi_value address = nullptr;
  napi_value family = nullptr;
  napi_value port = nullptr;
  napi_status status = napi_create_string_utf8(env, info.address.data(), info.address.size(), &address);
  if (status == napi_ok) status = napi_create_string_utf8(env, info.v6 ? "IPv6" : "IPv4", NAPI_AUTO_LENGTH, &family);
  if (status == napi_ok) status = napi_create_uint32(env, info.port, &port);
  if (status != napi_ok) return Err(Error{status, "failed to create an address"});
  return make_plain<3>(env, {"address", "family", "port"}, {address, family, port}, 3);
}

// Calls itself for nested records. A NumberRecord holds its children by value, so the nesting
// cannot form a cycle and the recursion ends. All properties are collected first and defined in
// one call, numbers before records.
Result<napi_value, Error> make_number_record(napi_env env, const NumberRecord& record) {
  napi_value object = nullptr;
  napi_status status = napi_create_object(env, &object);
  std::vector<napi_property_descriptor> props;
  props.reserve(record.numbers.size() + record.records.size());
  for (const auto& [name, number] : record.numbers) {
    napi_value value = nullptr;
    if (status == napi_ok) status = napi_create_double(env, number, &value);
    // Only the name pointer is stored, so the text behind it must live until
    // napi_define_properties below. After a failure entries with a null value may be pushed here,
    // but the check behind the loop returns before they are used.
    props.push_back({name, nullptr, nullptr, nullptr, nullptr, value, napi_default_jsproperty, nullptr});
  }
  if (status != napi_ok) return Err(Error{status, "failed to create an object of numbers"});
  for (const auto& [name, nested] : record.records) {
    auto value = make_number_record(env, nested);
    if (!value) return value;
    props.push_back({name, nullptr, nullptr, nullptr, nullptr, *value, napi_default_jsproperty, nullptr});
  }
  status = napi_define_properties(env, object, props.size(), props.data());
  if (status != napi_ok) return Err(Error{status, "failed to define object properties"});
  return object;
}

// `data` is the Native pointer given to napi_wrap in make_instance. It was stored as a Native*, so
// casting back to exactly that type is required; wrapping a pointer of a derived type would need a
// matching change here.
void finalize_native(napi_env, void* data, void*) { delete static_cast<Native*>(data); }

}  // namespace

const char* error_source_text(ErrorSource source) noexcept {
  return source == ErrorSource::Stream ? "stream" : "session";
}

Result<napi_value, Error> make_instance(napi_env env, NewInstance&& object) {
  // Taking ownership first means that every return before the release below destroys the native
  // object.
  std::unique_ptr<Native> native = std::move(object.object);
  EnvState* state = env_state(env);
  // A missing environment state and an empty constructor slot both end up as a null reference, so
  // the check below covers both, and `state` is known to be non-null after it.
  napi_ref ctor_ref = state ? state->constructors[static_cast<std::size_t>(object.id)] : nullptr;
  if (ctor_ref == nullptr) {
    return Err(Error{napi_invalid_arg, std::string("no constructor registered for class `") +
                                           class_name(object.id) + "`"});
  }
  napi_value ctor = nullptr;
  napi_status status = napi_get_reference_value(env, ctor_ref, &ctor);
  if (status != napi_ok || ctor == nullptr) {
    // A reference can be read successfully and still yield no value. That case is reported as
    // napi_invalid_arg, since an Error carrying napi_ok would not describe a failure.
    return Err(Error{status == napi_ok ? napi_invalid_arg : status,
                     std::string("no constructor registered for class `") + class_name(object.id) + "`"});
  }
  if (state->runtime) native->anchor = state->runtime.anchor();
  napi_value instance = nullptr;
  // The flag is raised just for this one constructor call and lowered before the status is looked
  // at, so a failed construction cannot leave it set for a later one.
  set_constructing(true);
  status = napi_new_instance(env, ctor, 0, nullptr, &instance);
  set_constructing(false);
  if (status != napi_ok) {
    return Err(Error{status, std::string("failed to construct an instance of `") + class_name(object.id) + "`"});
  }
  // Until this succeeds the unique_ptr is still the owner. If it fails, the new instance is left
  // without a native object and the native object is destroyed on return.
  status = napi_wrap(env, instance, native.get(), finalize_native, nullptr, nullptr);
  if (status != napi_ok) {
    return Err(Error{status, std::string("failed to wrap the native object of `") + class_name(object.id) + "`"});
  }
  native.release();  // owned by the instance from here on
  // The tag marks which class the wrapped pointer belongs to, so that it can be checked before a
  // cast. If tagging fails the object is already owned by the instance, so finalize_native deletes
  // it later rather than this function.
  status = napi_type_tag_object(env, instance, &class_tag(object.id));
  if (status != napi_ok) {
    return Err(Error{status, std::string("failed to tag an instance of `") + class_name(object.id) + "`"});
  }
  return instance;
}

Result<napi_value, Error> to_js(napi_env env, JsValue&& value) {
  struct Visitor {
    napi_env env;
    Result<napi_value, Error> operator()(Undefined) {
      napi_value v = nullptr;
      return checked(napi_get_undefined(env, &v), v, "undefined");
    }
    Result<napi_value, Error> operator()(Null) {
      napi_value v = nullptr;
      return checked(napi_get_null(env, &v), v, "null");
    }
    Result<napi_value, Error> operator()(bool b) {
      napi_value v = nullptr;
      return checked(napi_get_boolean(env, b, &v), v, "a boolean");
    }
    Result<napi_value, Error> operator()(std::uint32_t n) {
      napi_value v = nullptr;
      return checked(napi_create_uint32(env, n, &v), v, "a number");
    }
    Result<napi_value, Error> operator()(std::string& s) { return make_string(env, s); }
    Result<napi_value, Error> operator()(Bytes& b) { return make_bytes(env, std::move(b)); }
    Result<napi_value, Error> operator()(StreamError& e) { return make_stream_error(env, e); }
    Result<napi_value, Error> operator()(CloseInfo& c) { return make_close_info(env, c); }
    Result<napi_value, Error> operator()(NewInstance& n) { return make_instance(env, std::move(n)); }
    Result<napi_value, Error> operator()(StringList& l) { return make_string_list(env, l); }
    Result<napi_value, Error> operator()(FieldList& f) { return make_field_list(env, f); }
    Result<napi_value, Error> operator()(AddressInfo& a) { return make_address(env, a); }
    Result<napi_value, Error> operator()(NumberRecord& r) { return make_number_record(env, r); }
  };
  // `value` is an lvalue here although it was passed as an rvalue reference, so the overloads
  // receive references into it, and those for Bytes and NewInstance move explicitly. A new
  // alternative in JsValue needs an overload of its own in Visitor.
  return std::visit(Visitor{env}, value);
}

}  // namespace wt::binding
