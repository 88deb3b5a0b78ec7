/*
 * Builds throwaway X.509 keys and certificates with GnuTLS, and drives a TLS handshake between two
 * sessions in memory. A certificate passes through fixed stages: a fresh key, an unsigned
 * certificate filled from a Subject, a signature, then export to DER, from which the PEM text is
 * made. Self-signed certificates, roots, intermediates and issued leaves share these stages and
 * differ in who signs and in which chain is attached. A CA keeps its key and certificate handles
 * alive so that it can sign later. The handshake part joins two sessions through a pair of byte
 * queues and steps them in turn on one thread.
 */
#include "support/certs.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <stdexcept>

namespace wt::test {
namespace {

// GnuTLS reports errors as negative codes, so zero and positive results pass. Throwing here leaves
// cleanup to the owning handles in the callers.
void check(int rv, const char* what) {
  if (rv < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rv));
}

// Owns a buffer that GnuTLS allocates, which has to be released with gnutls_free. Starting from
// null keeps the destructor valid when the export call fails before allocating.
struct DatumOwner {
  gnutls_datum_t d{nullptr, 0};
  ~DatumOwner() { gnutls_free(d.data); }
  Bytes bytes() const { return Bytes(d.data, d.data + d.size); }
  std::string text() const { return std::string(reinterpret_cast<const char*>(d.data), d.size); }
};

using Crt = CHandle<gnutls_x509_crt_int, gnutls_x509_crt_deinit>;
using Key = CHandle<gnutls_x509_privkey_int, gnutls_x509_privkey_deinit>;

Key new_key(KeyType type) {
  gnutls_x509_privkey_t raw = nullptr;
  check(gnutls_x509_privkey_init(&raw), "gnutls_x509_privkey_init");
  // Ownership is taken before generation, so a failing check below still frees the key.
  Key key(raw);
  int rv = 0;
  switch (type) {
    case KeyType::EcdsaP256:
      // For elliptic curves the size argument carries a curve identifier packed by
      // GNUTLS_CURVE_TO_BITS, not a bit length as with RSA.
      rv = gnutls_x509_privkey_generate(raw, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
      break;
    case KeyType::EcdsaP384:
      rv = gnutls_x509_privkey_generate(raw, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP384R1), 0);
      break;
    case KeyType::Rsa2048:
      rv = gnutls_x509_privkey_generate(raw, GNUTLS_PK_RSA, 2048, 0);
      break;
    case KeyType::Ed25519:
      rv = gnutls_x509_privkey_generate(raw, GNUTLS_PK_EDDSA_ED25519, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_ED25519),
                                        0);
      break;
  }
  check(rv, "gnutls_x509_privkey_generate");
  return key;
}

KeyPair export_key(gnutls_x509_privkey_t key) {
  DatumOwner der, pem;
  check(gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &der.d),
        "gnutls_x509_privkey_export2_pkcs8");
  check(gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &pem.d),
        "gnutls_x509_privkey_export2_pkcs8");
  return {der.bytes(), pem.text()};
}

// The digest that signs with a key of this type (Ed25519 has its own, RFC 8032).
gnutls_digest_algorithm_t signing_digest(KeyType type) {
  switch (type) {
    case KeyType::EcdsaP384: return GNUTLS_DIG_SHA384;
    case KeyType::Ed25519: return GNUTLS_DIG_SHA512;
    default: return GNUTLS_DIG_SHA256;
  }
}

std::time_t to_time(std::chrono::system_clock::time_point t) { return std::chrono::system_clock::to_time_t(t); }

Bytes key_id(gnutls_x509_crt_t crt) {
  std::uint8_t buf[64];
  // On input the size is the buffer's capacity; GnuTLS replaces it with the length written, which
  // sets how much is returned.
  std::size_t size = sizeof buf;
  check(gnutls_x509_crt_get_key_id(crt, 0, buf, &size), "gnutls_x509_crt_get_key_id");
  return Bytes(buf, buf + size);
}

// What differs between certificates, for leaves and CAs alike. Time points left at their default
// value select the validity defaults in new_certificate.
struct Subject {
  std::string common_name;
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
  bool ca = false;
  std::chrono::system_clock::time_point not_before{}, not_after{};
};

// A certificate for `key` with `subject`, not yet signed.
Crt new_certificate(gnutls_x509_privkey_t key, const Subject& subject) {
  gnutls_x509_crt_t raw = nullptr;
  check(gnutls_x509_crt_init(&raw), "gnutls_x509_crt_init");
  Crt crt(raw);
  check(gnutls_x509_crt_set_version(raw, 3), "gnutls_x509_crt_set_version");
  std::uint8_t serial[16];
  check(gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial), "gnutls_rnd");
  serial[0] &= 0x7f;  // a positive INTEGER (RFC 5280 section 4.1.2.2)
  // Setting the lowest bit keeps the first byte from being zero, so the serial has no leading zero
  // byte. For example, 0x80 becomes 0x00 after the mask and 0x01 here, while 0xff ends as 0x7f.
  serial[0] |= 0x01;
  check(gnutls_x509_crt_set_serial(raw, serial, sizeof serial), "gnutls_x509_crt_set_serial");
  auto now = std::chrono::system_clock::now();
  // The clock's epoch serves as the "unset" mark, so that exact instant cannot be requested. Each
  // bound defaults separately: setting only not_before still gives an expiry ten days from now.
  auto not_before = subject.not_before == std::chrono::system_clock::time_point{} ? now - std::chrono::hours(1)
                                                                                   : subject.not_before;
  auto not_after = subject.not_after == std::chrono::system_clock::time_point{} ? now + std::chrono::hours(24 * 10)
                                                                                 : subject.not_after;
  check(gnutls_x509_crt_set_activation_time(raw, to_time(not_before)), "gnutls_x509_crt_set_activation_time");
  check(gnutls_x509_crt_set_expiration_time(raw, to_time(not_after)), "gnutls_x509_crt_set_expiration_time");
  check(gnutls_x509_crt_set_dn_by_oid(raw, GNUTLS_OID_X520_COMMON_NAME, 0, subject.common_name.data(),
                                      static_cast<unsigned>(subject.common_name.size())),
        "gnutls_x509_crt_set_dn_by_oid");
  check(gnutls_x509_crt_set_key(raw, key), "gnutls_x509_crt_set_key");
  for (const auto& name : subject.dns_names)
    check(gnutls_x509_crt_set_subject_alt_name(raw, GNUTLS_SAN_DNSNAME, name.data(),
                                               static_cast<unsigned>(name.size()), GNUTLS_FSAN_APPEND),
          "gnutls_x509_crt_set_subject_alt_name");
  for (const auto& ip : subject.ip_addresses) {
    std::uint8_t addr[16];
    unsigned len = 0;
    if (inet_pton(AF_INET, ip.c_str(), addr) == 1)
      len = 4;
    else if (inet_pton(AF_INET6, ip.c_str(), addr) == 1)
      len = 16;
    else
      throw std::runtime_error("not an IP address: " + ip);
    check(gnutls_x509_crt_set_subject_alt_name(raw, GNUTLS_SAN_IPADDRESS, addr, len, GNUTLS_FSAN_APPEND),
          "gnutls_x509_crt_set_subject_alt_name");
  }
  // The -1 leaves out a path length limit, so intermediates can be stacked to any depth under a
  // CA.
  check(gnutls_x509_crt_set_basic_constraints(raw, subject.ca ? 1 : 0, -1), "gnutls_x509_crt_set_basic_constraints");
  // A CA may sign certificates and revocation lists only; a leaf may sign handshakes and is marked
  // for TLS server use.
  if (subject.ca) {
    check(gnutls_x509_crt_set_key_usage(raw, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN),
          "gnutls_x509_crt_set_key_usage");
  } else {
    check(gnutls_x509_crt_set_key_usage(raw, GNUTLS_KEY_DIGITAL_SIGNATURE), "gnutls_x509_crt_set_key_usage");
    check(gnutls_x509_crt_set_key_purpose_oid(raw, GNUTLS_KP_TLS_WWW_SERVER, 0), "gnutls_x509_crt_set_key_purpose_oid");
  }
  // The identifier is computed from the public key, so this must come after
  // gnutls_x509_crt_set_key.
  Bytes id = key_id(raw);
  check(gnutls_x509_crt_set_subject_key_id(raw, id.data(), id.size()), "gnutls_x509_crt_set_subject_key_id");
  return crt;
}

// Must be the last change to a certificate, because the signature covers all its fields. Passing
// the same handle as crt and issuer makes it self-signed.
void sign(gnutls_x509_crt_t crt, gnutls_x509_crt_t issuer, gnutls_x509_privkey_t issuer_key, KeyType issuer_type) {
  if (issuer != crt) {
    // Uses the same computation that produced the issuer's subject key identifier, so the two
    // match and a verifier can link the certificates. A self-signed certificate gets no authority
    // identifier.
    Bytes id = key_id(issuer);
    check(gnutls_x509_crt_set_authority_key_id(crt, id.data(), id.size()), "gnutls_x509_crt_set_authority_key_id");
  }
  // The digest follows the issuer's key, not the subject's: an Ed25519 leaf under a P-384 CA is
  // signed with SHA-384.
  check(gnutls_x509_crt_sign2(crt, issuer, issuer_key, signing_digest(issuer_type), 0), "gnutls_x509_crt_sign2");
}

Bytes export_der(gnutls_x509_crt_t crt) {
  DatumOwner der;
  check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der.d), "gnutls_x509_crt_export2");
  return der.bytes();
}

// Leaves `ca` false. With no common name given, DNS names {"a.test", "b.test"} yield "a.test";
// with no DNS names either, the fallback text is used.
Subject leaf_subject(const CertOptions& options) {
  Subject s;
  s.common_name = !options.common_name.empty() ? options.common_name
                  : !options.dns_names.empty() ? options.dns_names.front()
                                               : "wt test";
  s.dns_names = options.dns_names;
  s.ip_addresses = options.ip_addresses;
  s.not_before = options.not_before;
  s.not_after = options.not_after;
  return s;
}

}  // namespace

const char* key_type_name(KeyType type) {
  switch (type) {
    case KeyType::EcdsaP256: return "ECDSA P-256";
    case KeyType::EcdsaP384: return "ECDSA P-384";
    case KeyType::Rsa2048: return "RSA 2048";
    case KeyType::Ed25519: return "Ed25519";
  }
  return "?";
}

Bytes sha256(ByteView data) {
  Bytes out(32);
  check(gnutls_hash_fast(GNUTLS_DIG_SHA256, data.data(), data.size(), out.data()), "gnutls_hash_fast");
  return out;
}

// The namespace qualifier is needed because the member's own name hides the free function here.
Bytes GeneratedCert::sha256() const { return test::sha256(cert_der()); }

std::string certificates_pem(const std::vector<Bytes>& der) {
  std::string out;
  for (const auto& cert : der) {
    // gnutls_datum_t has no const form; the encoder only reads the input.
    gnutls_datum_t in{const_cast<std::uint8_t*>(cert.data()), static_cast<unsigned>(cert.size())};
    DatumOwner pem;
    check(gnutls_pem_base64_encode2("CERTIFICATE", &in, &pem.d), "gnutls_pem_base64_encode2");
    out += pem.text();
  }
  return out;
}

KeyPair generate_key(KeyType type) {
  Key key = new_key(type);
  return export_key(key.get());
}

GeneratedCert self_signed(const CertOptions& options) {
  Key key = new_key(options.key);
  Crt crt = new_certificate(key.get(), leaf_subject(options));
  sign(crt.get(), crt.get(), key.get(), options.key);
  GeneratedCert out;
  out.chain_der.push_back(export_der(crt.get()));
  out.key = export_key(key.get());
  out.chain_pem = certificates_pem(out.chain_der);
  return out;
}

struct CertificateAuthority::Impl {
  KeyType type;
  Key key;
  Crt crt;
  Bytes der;
  std::string pem;
  std::vector<Bytes> chain_below_root;  // this CA and its issuers, excluding the root
};

CertificateAuthority::CertificateAuthority(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it. The
// same holds for move assignment.
CertificateAuthority::~CertificateAuthority() = default;
CertificateAuthority::CertificateAuthority(CertificateAuthority&&) noexcept = default;
CertificateAuthority& CertificateAuthority::operator=(CertificateAuthority&&) noexcept = default;

const Bytes& CertificateAuthority::cert_der() const { return impl_->der; }
const std::string& CertificateAuthority::cert_pem() const { return impl_->pem; }

// Leaves chain_below_root empty for a root, which is how the root stays out of every chain issued
// beneath it.
CertificateAuthority CertificateAuthority::create(KeyType key_type, std::string common_name) {
  auto impl = std::make_unique<Impl>();
  impl->type = key_type;
  impl->key = new_key(key_type);
  Subject s;
  s.common_name = std::move(common_name);
  s.ca = true;
  // Outlasts the ten-day default of a leaf, so a leaf issued with default dates soon after expires
  // before its CA.
  s.not_after = std::chrono::system_clock::now() + std::chrono::hours(24 * 30);
  impl->crt = new_certificate(impl->key.get(), s);
  sign(impl->crt.get(), impl->crt.get(), impl->key.get(), key_type);
  impl->der = export_der(impl->crt.get());
  impl->pem = certificates_pem({impl->der});
  return CertificateAuthority(std::move(impl));
}

CertificateAuthority CertificateAuthority::intermediate(KeyType key_type, std::string common_name) const {
  auto impl = std::make_unique<Impl>();
  impl->type = key_type;
  impl->key = new_key(key_type);
  Subject s;
  s.common_name = std::move(common_name);
  s.ca = true;
  s.not_after = std::chrono::system_clock::now() + std::chrono::hours(24 * 30);
  impl->crt = new_certificate(impl->key.get(), s);
  // `impl` is the new CA and `impl_` the one signing it, so the parent's key type picks the
  // digest.
  sign(impl->crt.get(), impl_->crt.get(), impl_->key.get(), impl_->type);
  impl->der = export_der(impl->crt.get());
  impl->pem = certificates_pem({impl->der});
  // Own certificate first, then the parent's list. With root, A under it and B under A, A holds
  // {A} and B holds {B, A}; a leaf from B is sent as leaf, B, A.
  impl->chain_below_root.push_back(impl->der);
  impl->chain_below_root.insert(impl->chain_below_root.end(), impl_->chain_below_root.begin(),
                                impl_->chain_below_root.end());
  return CertificateAuthority(std::move(impl));
}

GeneratedCert CertificateAuthority::issue(const CertOptions& options) const {
  Key key = new_key(options.key);
  Crt crt = new_certificate(key.get(), leaf_subject(options));
  sign(crt.get(), impl_->crt.get(), impl_->key.get(), impl_->type);
  GeneratedCert out;
  out.chain_der.push_back(export_der(crt.get()));
  out.chain_der.insert(out.chain_der.end(), impl_->chain_below_root.begin(), impl_->chain_below_root.end());
  out.key = export_key(key.get());
  out.chain_pem = certificates_pem(out.chain_der);
  return out;
}

// --- In-memory TLS handshakes ---

namespace {

// One side of the pipe reads `in` and writes `out`.
struct PipeEnd {
  // Kept so that pipe_pull can set the transport error on the right session.
  gnutls_session_t session = nullptr;
  std::deque<std::uint8_t>* in = nullptr;
  std::deque<std::uint8_t>* out = nullptr;
};

ssize_t pipe_push(gnutls_transport_ptr_t p, const void* data, size_t n) {
  auto* end = static_cast<PipeEnd*>(p);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The queue grows as needed, so a write is accepted whole and never blocks.
  end->out->insert(end->out->end(), bytes, bytes + n);
  return static_cast<ssize_t>(n);
}

ssize_t pipe_pull(gnutls_transport_ptr_t p, void* data, size_t n) {
  auto* end = static_cast<PipeEnd*>(p);
  // An empty queue means "no data yet". EAGAIN makes gnutls_handshake return GNUTLS_E_AGAIN so the
  // other side can run; returning 0 would signal end of stream.
  if (end->in->empty()) {
    gnutls_transport_set_errno(end->session, EAGAIN);
    return -1;
  }
  // Short reads are allowed: asking for 5 bytes with 3 queued delivers 3, and GnuTLS asks again
  // for the rest.
  std::size_t k = std::min(n, end->in->size());
  std::copy_n(end->in->begin(), k, static_cast<std::uint8_t*>(data));
  end->in->erase(end->in->begin(), end->in->begin() + static_cast<std::ptrdiff_t>(k));
  return static_cast<ssize_t>(k);
}

}  // namespace

TlsSession new_tls_session(unsigned flags) {
  gnutls_session_t s = nullptr;
  check(gnutls_init(&s, flags), "gnutls_init");
  return TlsSession(s);
}

HandshakeOutcome run_handshake(gnutls_session_t client, gnutls_session_t server) {
  std::deque<std::uint8_t> to_client, to_server;
  // The queues are crossed: what the client writes is what the server reads, and the reverse.
  PipeEnd c{client, &to_client, &to_server}, s{server, &to_server, &to_client};
  for (PipeEnd* end : {&c, &s}) {
    gnutls_transport_set_ptr(end->session, end);
    gnutls_transport_set_push_function(end->session, pipe_push);
    gnutls_transport_set_pull_function(end->session, pipe_pull);
  }
  HandshakeOutcome out;
  auto step = [](gnutls_session_t session, int& rv) {
    // Both results start as GNUTLS_E_AGAIN, so the first round runs each side. A side that has
    // finished or failed keeps its result and is not called again.
    if (rv != GNUTLS_E_AGAIN && rv != GNUTLS_E_INTERRUPTED) return;
    rv = gnutls_handshake(session);
    if (rv < 0 && gnutls_error_is_fatal(rv)) gnutls_alert_send_appropriate(session, rv);
  };
  // A TLS 1.3 handshake takes a few flights; the bound only guards against a loop.
  for (int round = 0; round < 64; ++round) {
    step(client, out.client);
    step(server, out.server);
    // If only the server has failed, the loop goes on, so the client can read the queued alert in
    // the next round and record its own error.
    if (out.client != GNUTLS_E_AGAIN && out.server != GNUTLS_E_AGAIN) break;
    if (to_client.empty() && to_server.empty()) break;  // a side waits for what will never come
  }
  return out;
}

}  // namespace wt::test
