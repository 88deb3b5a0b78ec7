/*
 * Decides whether a certificate that is trusted by its hash may be used, and puts any refusal into
 * words. The DER bytes are parsed into a GnuTLS object, then version, key, length of validity and
 * current time are checked in that order. The first failed check ends the run, so the caller gets
 * one reason even when several apply. Nothing is kept between calls.
 */
#include "quic/certificate_requirements.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <memory>

namespace wt::quic {

namespace {

struct CrtDeleter {
  void operator()(gnutls_x509_crt_int* crt) const { gnutls_x509_crt_deinit(crt); }
};
using Crt = std::unique_ptr<gnutls_x509_crt_int, CrtDeleter>;

// Ends the messages about rules that hold only for hash-pinned certificates; the not-yet-valid and
// expired messages leave it out.
constexpr const char* kPinned = " for a certificate trusted by its hash";

// "2025-01-31 12:00:00 UTC".
std::string utc_text(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// Splits by whole days and keeps the remainder in seconds: 1296001 gives "15 days and 1 second",
// 86400 gives "1 day".
std::string duration_text(std::time_t seconds) {
  const std::time_t days = seconds / 86400, rest = seconds % 86400;
  return std::to_string(days) + (days == 1 ? " day" : " days") +
         (rest == 0 ? "" : " and " + std::to_string(rest) + (rest == 1 ? " second" : " seconds"));
}

// The key's algorithm when it is allowed, else the reason it is not.
Result<void, std::string> check_key(gnutls_x509_crt_t crt) {
  unsigned bits = 0;
  const int algorithm = gnutls_x509_crt_get_pk_algorithm(crt, &bits);
  if (algorithm == GNUTLS_PK_EDDSA_ED25519) return {};
  if (algorithm == GNUTLS_PK_ECDSA) {
    gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
    gnutls_datum_t x{nullptr, 0}, y{nullptr, 0};
    // GnuTLS allocates both coordinates on success. Only the curve matters here, so they are freed
    // before it is judged.
    if (gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y) < 0) return Err(std::string("the certificate's ECDSA key cannot be read"));
    gnutls_free(x.data);
    gnutls_free(y.data);
    if (curve == GNUTLS_ECC_CURVE_SECP256R1 || curve == GNUTLS_ECC_CURVE_SECP384R1) return {};
    const char* name = gnutls_ecc_curve_get_name(curve);
    return Err("the certificate's key is ECDSA on the curve " + std::string(name ? name : "unknown") +
               "; only P-256 and P-384 are allowed" + kPinned);
  }
  const bool rsa = algorithm == GNUTLS_PK_RSA || algorithm == GNUTLS_PK_RSA_PSS;
  // A negative value is a GnuTLS error code, not an algorithm, so it must not be cast and looked
  // up.
  const char* name = algorithm < 0 ? nullptr : gnutls_pk_algorithm_get_name(static_cast<gnutls_pk_algorithm_t>(algorithm));
  return Err("the certificate's key is " + std::string(rsa ? "RSA" : name ? name : "of an unknown algorithm") +
             ", which W3C WebTransport does not allow" + kPinned + "; use an ECDSA P-256 key");
}

}  // namespace

Result<void, std::string> check_custom_certificate_requirements(ByteView certificate_der,
                                                                 std::chrono::system_clock::time_point now) {
  gnutls_x509_crt_t raw = nullptr;
  if (gnutls_x509_crt_init(&raw) < 0) return Err(std::string("the certificate cannot be examined (out of memory)"));
  // Takes ownership at once, so each return below releases the certificate.
  Crt crt(raw);
  const gnutls_datum_t der{const_cast<unsigned char*>(certificate_der.data()),
                           static_cast<unsigned>(certificate_der.size())};
  if (gnutls_x509_crt_import(crt.get(), &der, GNUTLS_X509_FMT_DER) < 0) {
    return Err(std::string("the certificate is not a readable X.509 certificate"));
  }
  if (const int version = gnutls_x509_crt_get_version(crt.get()); version != 3) {
    return Err("the certificate is X.509 version " + std::to_string(version) + "; W3C WebTransport requires version 3" +
               kPinned);
  }
  if (auto key = check_key(crt.get()); !key) return key;

  const std::time_t not_before = gnutls_x509_crt_get_activation_time(crt.get());
  const std::time_t not_after = gnutls_x509_crt_get_expiration_time(crt.get());
  // GnuTLS reports an unreadable time as -1. Refusing a reversed period too keeps the difference
  // below from being negative.
  if (not_before == static_cast<std::time_t>(-1) || not_after == static_cast<std::time_t>(-1) || not_after < not_before) {
    return Err(std::string("the certificate's validity period cannot be read"));
  }
  // Exactly 14 days, 1209600 seconds, passes; 1209601 is refused as "14 days and 1 second".
  if (not_after - not_before > kMaxPinnedValidity.count()) {
    return Err("the certificate is valid for " + duration_text(not_after - not_before) + " (" + utc_text(not_before) +
               " to " + utc_text(not_after) + "); W3C WebTransport allows at most 14 days" + kPinned);
  }
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Both ends are inclusive: a time equal to either bound is accepted.
  if (t < not_before) return Err("the certificate is not valid yet: its validity period starts " + utc_text(not_before));
  if (t > not_after) return Err("the certificate has expired: its validity period ended " + utc_text(not_after));
  return {};
}

}  // namespace wt::quic
