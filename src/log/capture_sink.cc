/*
 * Keeps a copy of each event it is given and answers queries about them, with one mutex guarding
 * the list. Queries return copies too, so their results stay valid after clear() or further
 * writes.
 */
#include "log/capture_sink.h"

namespace wt::log {

std::optional<std::string> Record::field(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return std::nullopt;
}

void CaptureSink::write(const Event& event) {
  // The event is only borrowed, so its text is copied in full; doing this before locking keeps the
  // locked part short.
  Record record{event.level, std::string(event.message), {}};
  record.fields.reserve(event.fields.size());
  for (const Field& f : event.fields) record.fields.emplace_back(std::string(f.name), f.value);
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<Record> CaptureSink::find(std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::vector<Record> found;
  for (const Record& r : records_) {
    if (r.message == message) found.push_back(r);
  }
  return found;
}

std::size_t CaptureSink::count(Level level, std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const Record& r : records_) {
    if (r.level == level && r.message == message) ++n;
  }
  return n;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace wt::log
