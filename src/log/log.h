#pragma once
// The logging facade: events with a level, a message and named fields.
//
//   log::debug("sending SETTINGS frame", log::field("settings", settings));
//   log::warn("unknown capsule", log::field("typ", type), log::field("size", size));
//
// A field holds a reference to its value and formats it only when the event is
// enabled, so a disabled event costs one atomic load. Arguments are still
// evaluated; where computing a value is itself costly, use WT_LOG, which skips
// evaluating its arguments when the level is disabled:
//
//   WT_LOG(debug, "received CONNECT request", log::field("request", describe(req)));
//
// A value is formatted as: itself for strings; "true"/"false" for bool; decimal
// for other arithmetic types; `to_string(value)` when found by argument-dependent
// lookup; otherwise `os << value`.
#include <array>
#include <concepts>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "log/event.h"
#include "log/level.h"
#include "log/sink.h"

namespace wt::log {

template <class T>
struct FieldRef {
  std::string_view name;
  const T& value;  // valid until the end of the full expression that made it
};

template <class T>
FieldRef<T> field(std::string_view name, const T& value) noexcept {
  return {name, value};
}

namespace detail {

template <class T>
std::string format_value(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else if constexpr (requires { { to_string(value) } -> std::convertible_to<std::string>; }) {
    return std::string(to_string(value));
  } else {
    static_assert(requires(std::ostream& os) { os << value; },
                  "log field value needs to_string(value) or operator<<");
    std::ostringstream os;
    os << value;
    return std::move(os).str();
  }
}

}  // namespace detail

template <class... T>
void event(Level level, std::string_view message, const FieldRef<T>&... fields) {
  if (!enabled(level)) return;
  const std::array<Field, sizeof...(T)> formatted{
      Field{fields.name, detail::format_value(fields.value)}...};
  write(Event{level, message, formatted});
}

template <class... T>
void trace(std::string_view message, const FieldRef<T>&... fields) {
  event(Level::trace, message, fields...);
}
template <class... T>
void debug(std::string_view message, const FieldRef<T>&... fields) {
  event(Level::debug, message, fields...);
}
template <class... T>
void info(std::string_view message, const FieldRef<T>&... fields) {
  event(Level::info, message, fields...);
}
template <class... T>
void warn(std::string_view message, const FieldRef<T>&... fields) {
  event(Level::warn, message, fields...);
}
template <class... T>
void error(std::string_view message, const FieldRef<T>&... fields) {
  event(Level::error, message, fields...);
}

}  // namespace wt::log

// WT_LOG(level, message, fields...): `level` is one of trace, debug, info, warn,
// error. Nothing after `level` is evaluated when the level is disabled.
#define WT_LOG(level, ...)                                             \
  do {                                                                 \
    if (::wt::log::enabled(::wt::log::Level::level))                   \
      ::wt::log::event(::wt::log::Level::level, __VA_ARGS__);          \
  } while (0)
