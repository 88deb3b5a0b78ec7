#pragma once
// Severity of a log event, from the most verbose to the most severe.
#include <cstdint>
#include <ostream>
#include <string_view>

namespace wt::log {

enum class Level : std::uint8_t { trace, debug, info, warn, error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view to_string(Level level) noexcept;

inline std::ostream& operator<<(std::ostream& os, Level level) { return os << to_string(level); }

}  // namespace wt::log
