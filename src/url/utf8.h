#pragma once
// UTF-8 as the URL Standard reads it: the Encoding Standard's decoder, which
// turns each invalid sequence into one U+FFFD, so byte input of any kind has
// a well-defined meaning.
#include <string>
#include <string_view>

namespace wt::url {

// Code points of `bytes`, invalid sequences replaced by U+FFFD.
std::u32string decode_utf8(std::string_view bytes);

// `bytes` re-encoded with invalid sequences replaced by U+FFFD; already valid
// UTF-8 comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

std::string encode_utf8(std::u32string_view code_points);

bool is_ascii(std::string_view bytes) noexcept;

}  // namespace wt::url
