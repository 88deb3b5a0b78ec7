// RFC 7468 reader. A section starts at a line that begins with "-----BEGIN ",
// and ends at the next line that begins with "-----END ". Between them, every
// character other than whitespace must be base64 (section 3, lax parsing).
#include "pem/pem.h"

#include <cstdint>
#include <optional>

#include "base/base64.h"
#include "base/kind_table.h"

namespace wt::pem {

namespace {

constexpr std::string_view kBeginPrefix = "-----BEGIN ";
constexpr std::string_view kEndPrefix = "-----END ";
constexpr std::string_view kDashes = "-----";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim_trailing_space(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// label = [ labelchar *( ["-" / SP] labelchar ) ], labelchar = %x21-2C / %x2E-7E (section 3).
bool valid_label(std::string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    char c = label[i];
    bool labelchar = c >= 0x21 && c <= 0x7E && c != '-';
    if (labelchar) continue;
    if (c != '-' && c != ' ') return false;
    // A hyphen or space only between label characters, never two in a row.
    if (i == 0 || i + 1 == label.size()) return false;
    char next = label[i + 1];
    if (next == '-' || next == ' ') return false;
  }
  return true;
}

// The label of a boundary line "<prefix>LABEL-----" followed only by whitespace,
// or none when the line is malformed.
std::optional<std::string_view> boundary_label(std::string_view line, std::string_view prefix) {
  line = trim_trailing_space(line.substr(prefix.size()));
  if (line.size() < kDashes.size() || !line.ends_with(kDashes)) return std::nullopt;
  std::string_view label = line.substr(0, line.size() - kDashes.size());
  if (!valid_label(label)) return std::nullopt;
  return label;
}

// Strict base64 (RFC 4648, section 4) with whitespace anywhere: a length that is
// a multiple of four once padded, "=" only at the end, zero pad bits.
std::optional<Bytes> decode_base64(std::string_view text) {
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t symbols = 0;
  std::size_t padding = 0;
  for (char c : text) {
    if (is_space(c)) continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    int v = base64_digit(c);
    if (v < 0 || padding > 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    ++symbols;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (symbols % 4 != 0 || padding > 2) return std::nullopt;
  // Leftover bits are the pad bits; their count must match the padding.
  if (bits != static_cast<int>(padding) * 2 || acc != 0) return std::nullopt;
  return out;
}

// One row per kind, in the order of the kind enum.
constexpr KindText<PemError::Kind> kPemErrorRows[] = {
    {PemError::Kind::InvalidLabel, "malformed BEGIN line"},
    {PemError::Kind::MissingEnd, "missing END line"},
    {PemError::Kind::LabelMismatch, "END label does not match BEGIN label"},
    {PemError::Kind::InvalidBase64, "invalid base64 data"},
};
static_assert(kinds_in_order(kPemErrorRows, PemError::Kind::InvalidBase64));

}  // namespace

std::string_view PemError::text() const noexcept { return row_of(kPemErrorRows, kind).text; }

Result<std::vector<Section>, PemError> parse_all(std::string_view text) {
  std::vector<Section> sections;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  auto next_line = [&]() -> std::optional<std::string_view> {
    if (pos >= text.size()) return std::nullopt;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    return line;
  };

  while (auto line = next_line()) {
    if (!line->starts_with(kBeginPrefix)) continue;  // explanatory text
    std::size_t begin_line = line_number;
    auto label = boundary_label(*line, kBeginPrefix);
    if (!label) return Err(PemError{PemError::Kind::InvalidLabel, begin_line});
    std::size_t body_start = pos;
    std::size_t body_end = 0;
    std::optional<std::string_view> end_label;
    while (auto body_line = next_line()) {
      if (body_line->starts_with(kEndPrefix)) {
        body_end = body_line->data() - text.data();
        end_label = boundary_label(*body_line, kEndPrefix);
        if (!end_label) end_label = std::string_view();  // malformed: cannot match
        break;
      }
    }
    if (!end_label) return Err(PemError{PemError::Kind::MissingEnd, begin_line});
    if (*end_label != *label) return Err(PemError{PemError::Kind::LabelMismatch, begin_line});
    auto der = decode_base64(text.substr(body_start, body_end - body_start));
    if (!der) return Err(PemError{PemError::Kind::InvalidBase64, begin_line});
    sections.push_back(Section{std::string(*label), std::move(*der)});
  }
  return sections;
}

}  // namespace wt::pem
