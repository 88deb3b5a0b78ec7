/*
 * Chooses an explanation by testing causes in order and returning at the first match, with the
 * list of labels found as the last resort. The caller must already know that the wanted section is
 * missing, since that is not checked again here.
 */
#include "binding/pem_messages.h"

#include <algorithm>
#include <vector>

namespace wt::binding {

namespace {

// The range from tab to carriage return also covers line feed, vertical tab and form feed. An
// empty view counts as blank, and a Buffer of whitespace alone is reported as empty too.
bool blank(ByteView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == ' ' || (b >= '\t' && b <= '\r'); });
}

// "CERTIFICATE, PRIVATE KEY": each label once, in order of appearance.
std::string labels(std::span<const pem::Section> sections) {
  std::vector<std::string> seen;
  for (const pem::Section& s : sections)
    if (std::find(seen.begin(), seen.end(), s.label) == seen.end()) seen.push_back(s.label);
  std::string out;
  for (const std::string& label : seen) out += (out.empty() ? "" : ", ") + label;
  return out;
}

bool has_label(std::span<const pem::Section> sections, std::string_view label) {
  return std::any_of(sections.begin(), sections.end(), [&](const pem::Section& s) { return s.label == label; });
}

}  // namespace

std::string no_certificate_message(ByteView pem, std::span<const pem::Section> sections) {
  std::string out = "no certificate found in PEM: ";
  // Tested before the sections, because a blank Buffer has none either and would otherwise get the
  // hint about DER.
  if (blank(pem)) return out + "the certificate Buffer is empty";
  if (sections.empty()) {
    return out + "the certificate Buffer holds no PEM section (DER bytes?); convert a DER certificate with "
                 "`openssl x509 -inform der -in cert.der -out cert.pem`";
  }
  return out + "its sections are labelled " + labels(sections) +
         ", and the chain needs at least one labelled CERTIFICATE";
}

std::string no_private_key_message(ByteView pem, std::span<const pem::Section> sections) {
  std::string out = "no private key found in PEM: ";
  if (blank(pem)) return out + "the key Buffer is empty";
  // Looked for among all sections, so a certificate stored beside an encrypted key does not hide
  // this advice.
  if (has_label(sections, "ENCRYPTED PRIVATE KEY")) {
    return out + "the key is encrypted (ENCRYPTED PRIVATE KEY); give it unencrypted, for example as "
                 "`openssl pkey -in key.pem -out plain.pem` writes it";
  }
  if (sections.empty()) {
    return out + "the key Buffer holds no PEM section (DER bytes?); convert a DER key with "
                 "`openssl pkey -inform der -in key.der -out key.pem`";
  }
  return out + "its sections are labelled " + labels(sections) +
         ", and a key is labelled PRIVATE KEY, RSA PRIVATE KEY or EC PRIVATE KEY";
}

}  // namespace wt::binding
