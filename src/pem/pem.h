#pragma once
// A reader of PEM text (RFC 7468): sections of
//   -----BEGIN LABEL-----
//   base64 lines
//   -----END LABEL-----
// Text outside sections is ignored (section 5.2 explanatory text). Whitespace
// inside the base64 body is accepted anywhere (the lax form of section 3);
// the END label must equal the BEGIN label, and the base64 must be well formed
// with correct padding.
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace wt::pem {

struct Section {
  std::string label;  // e.g. "CERTIFICATE", "PRIVATE KEY"
  Bytes der;          // the decoded body
  friend bool operator==(const Section&, const Section&) = default;
};

struct PemError {
  enum class Kind {
    InvalidLabel,   // a BEGIN line whose label or dashes are malformed
    MissingEnd,     // a BEGIN line with no END line after it
    LabelMismatch,  // the END label differs from the BEGIN label
    InvalidBase64,  // a character outside the base64 alphabet, or bad padding
  };

  Kind kind;
  std::size_t line = 0;  // 1-based line of the BEGIN line of the failing section

  // Fixed text of the kind, e.g. "invalid base64 data".
  std::string_view text() const noexcept;
  friend bool operator==(const PemError&, const PemError&) = default;
};

// Every section of `text`, in order. No section at all is an empty list, not an error.
Result<std::vector<Section>, PemError> parse_all(std::string_view text);
inline Result<std::vector<Section>, PemError> parse_all(ByteView bytes) {
  return parse_all(as_text(bytes));
}

inline std::ostream& operator<<(std::ostream& os, const PemError& e) { return os << e.text(); }

}  // namespace wt::pem
