#include "url/idna.h"

#include <idn2.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "base/c_handle.h"
#include "url/ascii.h"
#include "url/punycode.h"
#include "url/utf8.h"

// libidn2 implements IDNA2008 with the UTS #46 mapping in front, which is
// stricter than UTS #46 alone. What this file does about each difference:
// - ASCII input: the URL Standard only lower-cases an all-ASCII domain, so
//   libidn2 never sees one (its hyphen and length rules would reject "-x",
//   "ab--c" or a 64-character label).
// - One call per label, so no limit on the length of the whole domain applies;
//   ASCII labels of a non-ASCII domain are lower-cased here, and only their
//   "xn--" form is checked.
// - CheckHyphens=false: libidn2 always rejects a label that starts or ends with
//   '-' or has "--" in its third and fourth place. Such a label is retried with
//   each '-' replaced by U+02B9 MODIFIER LETTER PRIME, which IDNA2008 allows and
//   which behaves as '-' does for every rule UTS #46 checks (not a mark, no
//   composition, joining type U, a neutral bidi class that the bidi rule refuses
//   at either end of a label just as it refuses '-'); the prime is then turned
//   back into '-'. (A label that holds the prime itself stays refused.)
// - VerifyDnsLength=false: libidn2 refuses A-labels over 63 octets and names
//   over 255. Such a label is mapped in pieces (map_in_pieces) and encoded
//   here.
// - Left as libidn2 decides: symbols and punctuation that UTS #46 marks valid
//   but IDNA2008 disallows (U+2603, U+2665, ...); Unicode changes newer than
//   libidn2's tables; and bidi rules across labels (libidn2 checks each label
//   on its own).
// libidn2's A-labels are decoded and encoded again here, so that every label
// takes the same road whichever of the above applied.

namespace wt::url {
namespace {

constexpr char32_t kHyphenStandIn = 0x02B9;
// U+0374 GREEK NUMERAL SIGN normalizes to U+02B9, so it would come back as '-'.
constexpr char32_t kHyphenStandInSource = 0x0374;
constexpr int kFlags = IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT;

using Idn2String = CHandle<char, idn2_free>;

// libidn2's lookup of one label; `label` holds no NUL.
struct Lookup {
  int rc = IDN2_OK;
  std::string ascii;
};

Lookup lookup(std::string_view label) {
  std::string input(label);
  char* raw = nullptr;
  Lookup result;
  result.rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()),
                             reinterpret_cast<uint8_t**>(&raw), kFlags);
  Idn2String out(raw);
  if (result.rc == IDN2_OK && out) result.ascii = out.get();
  return result;
}

bool starts_with_ace_prefix(std::string_view label) noexcept {
  return label.size() >= 4 && ascii_iequals(label.substr(0, 4), "xn--");
}

bool has_ace_prefix(std::u32string_view label) noexcept {
  return label.size() >= 4 && (label[0] == U'x' || label[0] == U'X') && (label[1] == U'n' || label[1] == U'N') &&
         label[2] == U'-' && label[3] == U'-';
}

// The code points of an ASCII label that may be an A-label.
std::optional<std::u32string> to_unicode(std::string_view ascii_label) {
  if (starts_with_ace_prefix(ascii_label)) return punycode_decode(ascii_label.substr(4));
  std::u32string out;
  for (char c : ascii_label) out.push_back(static_cast<unsigned char>(ascii_lower(c)));
  return out;
}

// The A-label (or plain ASCII label) of mapped, validated code points.
std::optional<std::string> to_ascii(std::u32string_view code_points) {
  bool ascii = true;
  for (char32_t c : code_points) ascii = ascii && c < 0x80;
  if (ascii) return encode_utf8(code_points);
  std::optional<std::string> encoded = punycode_encode(code_points);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

// libidn2's output back as code points; it may hold several labels when the
// mapping produced dots.
std::optional<std::u32string> decode_lookup(std::string_view ascii) {
  std::u32string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = ascii.find('.', start);
    std::optional<std::u32string> label = to_unicode(ascii.substr(start, dot - start));
    if (!label) return std::nullopt;
    out += *label;
    if (dot == std::string_view::npos) return out;
    out.push_back(U'.');
    start = dot + 1;
  }
}

struct Mapped {
  int rc = IDN2_OK;                           // libidn2's verdict
  std::optional<std::u32string> code_points;  // the mapped label, when rc is IDN2_OK
};

// The retry of a label that libidn2 refused only for its hyphens.
Mapped map_with_hyphen_stand_in(std::string_view label) {
  std::u32string code_points = decode_utf8(label);
  for (char32_t c : code_points)
    if (c == kHyphenStandIn || c == kHyphenStandInSource) return {IDN2_2HYPHEN, std::nullopt};
  for (char32_t& c : code_points)
    if (c == U'-') c = kHyphenStandIn;
  Lookup probe = lookup(encode_utf8(code_points));
  if (probe.rc != IDN2_OK) return {probe.rc, std::nullopt};
  std::optional<std::u32string> mapped = decode_lookup(probe.ascii);
  if (!mapped) return {IDN2_PUNYCODE_BAD_INPUT, std::nullopt};
  for (char32_t& c : *mapped)
    if (c == kHyphenStandIn) c = U'-';
  // With the hyphens hidden libidn2 could not see a mapped label that reads
  // "xn--", which UTS #46 refuses unless it is an A-label (mapping happens
  // before that test, and an A-label never comes out of mapping).
  for (std::size_t start = 0; start <= mapped->size();) {
    std::size_t dot = mapped->find(U'.', start);
    if (dot == std::u32string::npos) dot = mapped->size();
    if (has_ace_prefix(std::u32string_view(*mapped).substr(start, dot - start)))
      return {IDN2_2HYPHEN, std::nullopt};
    start = dot + 1;
  }
  return {IDN2_OK, std::move(mapped)};
}

// UTS #46 mapping and validation of one label by libidn2, with the hyphen
// retry.
Mapped map_whole(std::string_view label) {
  Lookup result = lookup(label);
  if (result.rc == IDN2_2HYPHEN || result.rc == IDN2_HYPHEN_STARTEND) return map_with_hyphen_stand_in(label);
  if (result.rc != IDN2_OK) return {result.rc, std::nullopt};
  std::optional<std::u32string> mapped = decode_lookup(result.ascii);
  if (!mapped) return {IDN2_PUNYCODE_BAD_INPUT, std::nullopt};
  return {IDN2_OK, std::move(mapped)};
}

// Whether a piece of a long label may start at `c`: no composition has c as
// its second part, and normalization never reorders across it. True of ASCII,
// of the CJK ideographs and of the Hangul syllables.
bool may_start_piece(char32_t c) noexcept {
  return c < 0x80 || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x20000 && c <= 0x3FFFF);
}

// A label whose A-label would exceed libidn2's DNS limits, mapped in pieces.
// Each joiner keeps, inside its piece, the neighbours its rule looks at (a
// piece boundary has a non-joining code point on its right). A run without a
// place to cut that is too long by itself still fails.
std::optional<std::u32string> map_in_pieces(std::string_view label) {
  const std::u32string code_points = decode_utf8(label);
  std::u32string out;
  std::size_t start = 0;
  while (start < code_points.size()) {
    std::size_t end = start + 1;
    while (end < code_points.size() && !may_start_piece(code_points[end])) ++end;
    const std::u32string_view piece = std::u32string_view(code_points).substr(start, end - start);
    if (piece.size() == 1 && piece[0] < 0x80) {
      out.push_back(static_cast<unsigned char>(ascii_lower(static_cast<char>(piece[0]))));
    } else {
      Mapped mapped = map_whole(encode_utf8(piece));
      if (!mapped.code_points) return std::nullopt;
      out += *mapped.code_points;
    }
    start = end;
  }
  return out;
}

// UTS #46 processing of one non-ASCII label: the mapped, valid code points.
std::optional<std::u32string> map_label(std::string_view label) {
  Mapped mapped = map_whole(label);
  if (mapped.code_points) return std::move(mapped.code_points);
  // libidn2 sizes its output for DNS names: 63 octets a label, 255 a name.
  if (mapped.rc == IDN2_TOO_BIG_LABEL || mapped.rc == IDN2_PUNYCODE_BIG_OUTPUT ||
      mapped.rc == IDN2_TOO_BIG_DOMAIN)
    return map_in_pieces(label);
  return std::nullopt;
}

// Appends the ASCII form of mapped code points, which may span several labels.
bool append_ascii(std::string& out, std::u32string_view mapped) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = mapped.find(U'.', start);
    std::optional<std::string> ascii = to_ascii(mapped.substr(start, dot - start));
    if (!ascii) return false;
    out += *ascii;
    if (dot == std::u32string_view::npos) return true;
    out.push_back('.');
    start = dot + 1;
  }
}

// An "xn--" label inside a domain that needs UTS #46 processing must decode to
// a non-ASCII label that processing leaves unchanged.
bool is_valid_a_label(std::string_view lower) {
  std::optional<std::u32string> decoded = punycode_decode(lower.substr(4));
  if (!decoded || decoded->empty()) return false;
  bool ascii = true;
  for (char32_t c : *decoded) ascii = ascii && c < 0x80;
  if (ascii || has_ace_prefix(*decoded)) return false;
  std::optional<std::u32string> again = map_label(encode_utf8(*decoded));
  return again && *again == *decoded;
}

// Splits at the four code points that UTS #46 maps to '.': U+002E, U+3002,
// U+FF0E and U+FF61 (the last three are three bytes in UTF-8).
std::vector<std::string_view> split_labels(std::string_view domain) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < domain.size()) {
    std::size_t width = 0;
    if (domain[i] == '.') {
      width = 1;
    } else if (domain.substr(i, 3) == "\xE3\x80\x82" || domain.substr(i, 3) == "\xEF\xBC\x8E" ||
               domain.substr(i, 3) == "\xEF\xBD\xA1") {
      width = 3;
    }
    if (width == 0) {
      ++i;
      continue;
    }
    labels.push_back(domain.substr(start, i - start));
    i += width;
    start = i;
  }
  labels.push_back(domain.substr(start));
  return labels;
}

Result<std::string, ParseError> unicode_domain_to_ascii(std::string_view domain) {
  const ParseError idna{ParseError::Kind::IdnaError};
  std::string out;
  bool first = true;
  for (std::string_view label : split_labels(domain)) {
    if (!first) out.push_back('.');
    first = false;
    if (is_ascii(label)) {
      std::string lower = ascii_lowercase(label);
      if (starts_with_ace_prefix(lower) && !is_valid_a_label(lower)) return Err(idna);
      out += lower;
      continue;
    }
    std::optional<std::u32string> mapped = map_label(label);
    if (!mapped || !append_ascii(out, *mapped)) return Err(idna);
  }
  return out;
}

}  // namespace

Result<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  // NUL survives UTS #46 and is forbidden in the result anyway; libidn2 reads C
  // strings and must not see one. (Other forbidden code points are checked
  // after the conversion: '<' and '>' followed by U+0338 compose to allowed
  // code points.)
  if (domain.find('\0') != std::string_view::npos)
    return Err(ParseError{ParseError::Kind::InvalidDomainCharacter});
  std::string ascii;
  if (is_ascii(domain)) {
    ascii = ascii_lowercase(domain);
  } else {
    auto converted = unicode_domain_to_ascii(domain);
    if (!converted) return Err(converted.error());
    ascii = std::move(*converted);
  }
  if (ascii.empty()) return Err(ParseError{ParseError::Kind::EmptyHost});
  for (char c : ascii)
    if (is_forbidden_domain_code_point(c)) return Err(ParseError{ParseError::Kind::InvalidDomainCharacter});
  return ascii;
}

}  // namespace wt::url
