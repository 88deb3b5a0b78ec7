// pem::parse_all over arbitrary text: errors are values naming a line of the
// input, and the sections of a text that parses, written back as PEM, parse to
// the same sections.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pem/pem.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 with padding, in lines of 64 characters (RFC 7468 section 2).
std::string base64_lines(const wt::Bytes& der) {
  std::string flat;
  for (std::size_t i = 0; i < der.size(); i += 3) {
    std::uint32_t group = std::uint32_t{der[i]} << 16;
    if (i + 1 < der.size()) group |= std::uint32_t{der[i + 1]} << 8;
    if (i + 2 < der.size()) group |= der[i + 2];
    flat += kAlphabet[(group >> 18) & 63];
    flat += kAlphabet[(group >> 12) & 63];
    flat += i + 1 < der.size() ? kAlphabet[(group >> 6) & 63] : '=';
    flat += i + 2 < der.size() ? kAlphabet[group & 63] : '=';
  }
  std::string out;
  for (std::size_t i = 0; i < flat.size(); i += 64) out += flat.substr(i, 64) + "\n";
  return out;
}

std::size_t line_count(std::string_view text) {
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < text.size(); ++lines) {
    std::size_t end = text.find('\n', pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sections = wt::pem::parse_all(text);
  if (!sections) {
    const auto& e = sections.error();
    if (e.line == 0 || e.line > line_count(text) || e.text().empty()) std::abort();
    return 0;
  }
  std::string again;
  for (const auto& s : *sections) {
    again += "explanatory text\n-----BEGIN " + s.label + "-----\n" + base64_lines(s.der) + "-----END " + s.label +
             "-----\n";
  }
  auto back = wt::pem::parse_all(again);
  if (!back || *back != *sections) std::abort();
  return 0;
}
