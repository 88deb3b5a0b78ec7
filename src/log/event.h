#pragma once
// A log event as a sink receives it: a level, a message and named fields whose
// values are already formatted as text. Everything is borrowed for the duration
// of Sink::write only; a sink that keeps an event copies it.
#include <span>
#include <string>
#include <string_view>

#include "log/level.h"

namespace wt::log {

struct Field {
  std::string_view name;
  std::string value;
};

struct Event {
  Level level;
  std::string_view message;
  std::span<const Field> fields;

  // The value of the first field called `name`, or null.
  const std::string* find(std::string_view name) const noexcept;
};

// One line of text: `LEVEL message name=value name=value`.
std::string format(const Event& event);

}  // namespace wt::log
