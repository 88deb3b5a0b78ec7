/*
 * Answers both scheme questions from one constexpr table by exact, case-sensitive comparison.
 */
#include "url/scheme.h"

#include <array>

namespace wt::url {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> kSpecial{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

}  // namespace

bool is_special_scheme(std::string_view scheme) noexcept {
  for (const auto& s : kSpecial)
    if (s.name == scheme) return true;
  return false;
}

// "file" and an unknown scheme both give nullopt; only is_special_scheme tells them apart.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  for (const auto& s : kSpecial)
    if (s.name == scheme) return s.port;
  return std::nullopt;
}

}  // namespace wt::url
