#pragma once
// The URL Standard's special schemes and their default ports.
#include <cstdint>
#include <optional>
#include <string_view>

namespace wt::url {

// ftp, file, http, https, ws and wss. The scheme is expected in lower case, as
// the parser stores it.
bool is_special_scheme(std::string_view scheme) noexcept;

// 21 for ftp, 80 for http and ws, 443 for https and wss; none for every other
// scheme (file included).
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

}  // namespace wt::url
