#pragma once
// The W3C WebTransport "custom certificate requirements": what a server certificate trusted
// through serverCertificateHashes must also meet, since no authority vouches for it. An
// X.509 version 3 certificate; a validity period of at most two weeks that contains the current
// time (RFC 5280 section 4.1.2.5); a key of an allowed algorithm. The algorithms allowed here are
// ECDSA on P-256 (the one W3C requires every user agent to allow) or P-384, and Ed25519; RSA is
// never allowed (W3C forbids it).
//
// Threading: a pure function of its arguments.
#include <chrono>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace wt::quic {

// The longest validity period allowed (notAfter - notBefore).
inline constexpr std::chrono::seconds kMaxPinnedValidity = std::chrono::days(14);

// Checks the end-entity certificate `certificate_der` at the time `now`. An error is the reason,
// e.g. "the certificate is valid for 15 days (...); W3C WebTransport allows at most 14 days for a
// certificate trusted by its hash".
Result<void, std::string> check_custom_certificate_requirements(ByteView certificate_der,
                                                                 std::chrono::system_clock::time_point now);

}  // namespace wt::quic
