/*
 * Looks up an event's fields by name and renders an event as text.
 */
#include "log/event.h"

namespace wt::log {

const std::string* Event::find(std::string_view name) const noexcept {
  for (const Field& f : fields) {
    // Points into the borrowed fields, so the result must not outlive them.
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

std::string format(const Event& event) {
  std::string line(to_string(event.level));
  line += ' ';
  line += event.message;
  for (const Field& f : event.fields) {
    line += ' ';
    line += f.name;
    line += '=';
    line += f.value;
  }
  return line;
}

}  // namespace wt::log
