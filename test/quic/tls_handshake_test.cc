// The TLS configurations in full TLS 1.3 handshakes over an in-memory pipe:
// the same GnuTLS sessions QUIC drives, without the QUIC packets around them.
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quic/detail/tls_session.h"
#include "quic/tls_config.h"
#include "support/certs.h"

namespace wt::quic {
namespace {

using wt::test::CertificateAuthority;
using wt::test::GeneratedCert;
using wt::test::CertOptions;
using wt::test::KeyType;

using Session = wt::test::TlsSession;
Session new_session(unsigned flags) { return wt::test::new_tls_session(flags); }

using Credentials = CHandle<gnutls_certificate_credentials_st, gnutls_certificate_free_credentials>;

// Adds the client's refusal text to the two GnuTLS result codes of the base, so that tests can
// tell a certificate refusal from other failures that also end the handshake.
struct Outcome : wt::test::HandshakeOutcome {
  std::string reason;  // tls_failure_reason of the client session
};

Outcome handshake(gnutls_session_t client, gnutls_session_t server) {
  // Elements of a braced list are evaluated from left to right, so the handshake has finished
  // before the failure reason is read. As ordinary function arguments the two calls would have no
  // such order.
  Outcome out{wt::test::run_handshake(client, server), detail::tls_failure_reason(client)};
  return out;
}

std::string selected_alpn(gnutls_session_t s) {
  gnutls_datum_t d{nullptr, 0};
  // An error here means that no protocol was negotiated, which callers see as an empty string.
  // Otherwise the bytes are copied out with their length, since the datum only points at memory it
  // does not own.
  if (gnutls_alpn_get_selected_protocol(s, &d) < 0) return {};
  return std::string(reinterpret_cast<const char*>(d.data), d.size);
}

// The name passed here serves both for SNI and for the certificate check. Failures are reported
// with EXPECT because a gtest ASSERT cannot be used in a function that returns a value; the error
// text is evaluated only when the check fails.
Session client_session(const ClientTlsConfig& config, std::string_view server_name) {
  Session s = new_session(GNUTLS_CLIENT);
  auto configured = config.configure(s.get(), server_name);
  EXPECT_TRUE(configured) << configured.error().text();
  return s;
}

Session server_session(const ServerTlsConfig& config) {
  Session s = new_session(GNUTLS_SERVER);
  auto configured = config.configure(s.get());
  EXPECT_TRUE(configured) << configured.error().text();
  return s;
}

std::shared_ptr<const ServerTlsConfig> server_config(const GeneratedCert& cert) {
  auto config = ServerTlsConfig::create(cert.chain_der, cert.key_der());
  EXPECT_TRUE(config) << config.error().text();
  return *config;
}

std::shared_ptr<const ClientTlsConfig> roots_config(const CertificateAuthority& ca) {
  RootStore roots;
  EXPECT_TRUE(roots.add_der(ca.cert_der()));
  // The store is moved into the configuration, so the local one must not be expected to hold the
  // root afterwards.
  auto config = ClientTlsConfig::with_roots(std::move(roots));
  EXPECT_TRUE(config) << config.error().text();
  return *config;
}

// Records what it was shown and answers with a fixed verdict.
class RecordingVerifier final : public CertificateVerifier {
 public:
  // An empty refusal means accept. Any other text is returned as the error and ends up in the
  // handshake's failure reason.
  explicit RecordingVerifier(std::string refusal = {}) : refusal_(std::move(refusal)) {}

  Result<void, std::string> verify(ByteView end_entity_der, std::span<const ByteView> intermediates,
                                   std::string_view server_name) const override {
    // One verifier can be shared by several sessions through its configuration, so recording and
    // reading both take the lock.
    std::lock_guard lock(mutex_);
    ++calls_;
    // The arguments are views, while the tests read the recorded values after the handshake has
    // returned, so the bytes are copied. Each call replaces what the previous one recorded; only
    // the call count adds up.
    end_entity_.assign(end_entity_der.begin(), end_entity_der.end());
    intermediates_.clear();
    for (ByteView der : intermediates) intermediates_.emplace_back(der.begin(), der.end());
    server_name_ = std::string(server_name);
    if (refusal_.empty()) return {};
    return Err(refusal_);
  }

  int calls() const { std::lock_guard lock(mutex_); return calls_; }
  // Returns a copy made under the lock; a reference would let the caller read the bytes while a
  // later verify call overwrites them.
  Bytes end_entity() const { std::lock_guard lock(mutex_); return end_entity_; }
  std::vector<Bytes> intermediates() const { std::lock_guard lock(mutex_); return intermediates_; }
  std::string server_name() const { std::lock_guard lock(mutex_); return server_name_; }

 private:
  std::string refusal_;
  // verify is const in the interface, yet it has to record its arguments, hence the mutable
  // members. The mutex is mutable too because the const accessors lock it.
  mutable std::mutex mutex_;
  mutable int calls_ = 0;
  mutable Bytes end_entity_;
  mutable std::vector<Bytes> intermediates_;
  mutable std::string server_name_;
};

std::shared_ptr<const ClientTlsConfig> verifier_config(std::shared_ptr<const CertificateVerifier> v) {
  auto config = ClientTlsConfig::with_verifier(std::move(v));
  EXPECT_TRUE(config) << config.error().text();
  return *config;
}

// Offers `alpn` (nothing when empty) on a raw session.
void offer_alpn(gnutls_session_t session, std::vector<std::string>& alpn) {
  // The datums point straight into the strings of `alpn`, which must therefore stay alive and
  // unchanged until the call below returns. The non-const reference is there because
  // gnutls_datum_t holds a non-const pointer.
  std::vector<gnutls_datum_t> protocols;
  for (auto& p : alpn)
    protocols.push_back({reinterpret_cast<unsigned char*>(p.data()), static_cast<unsigned>(p.size())});
  // With nothing to offer the call is skipped altogether, so the session takes no part in ALPN,
  // which differs from offering a protocol the peer does not know.
  if (!protocols.empty()) {
    EXPECT_EQ(gnutls_alpn_set_protocols(session, protocols.data(), static_cast<unsigned>(protocols.size()), 0), 0);
  }
}

// A plain GnuTLS server outside our configurations, for peers that break the rules.
struct RawServer {
  Credentials credentials;  // declared first: freed after the session that uses it
  Session session;
};
// The key is passed apart from the certificate so that a test can pair a certificate with a
// foreign key. GnuTLS normally refuses such a pair on loading, so that use also needs
// `skip_key_check`.
RawServer raw_server(const GeneratedCert& cert, ByteView key_der, const char* priority,
                     std::vector<std::string> alpn, bool skip_key_check = false) {
  gnutls_certificate_credentials_t cred = nullptr;
  EXPECT_EQ(gnutls_certificate_allocate_credentials(&cred), 0);
  // The handle takes ownership of the credentials; the raw pointer `cred` is still used below and
  // remains valid as long as `out` holds them.
  RawServer out{Credentials(cred), new_session(GNUTLS_SERVER)};
  // Has to come before the key is loaded, since loading is when GnuTLS compares key and
  // certificate.
  if (skip_key_check) gnutls_certificate_set_flags(cred, GNUTLS_CERTIFICATE_SKIP_KEY_CERT_MATCH);
  gnutls_datum_t c{const_cast<std::uint8_t*>(cert.cert_der().data()), static_cast<unsigned>(cert.cert_der().size())};
  gnutls_datum_t k{const_cast<std::uint8_t*>(key_der.data()), static_cast<unsigned>(key_der.size())};
  // Loads the end-entity certificate alone, not the rest of the chain. The null password and zero
  // flags mean an unencrypted key.
  EXPECT_EQ(gnutls_certificate_set_x509_key_mem2(cred, &c, &k, GNUTLS_X509_FMT_DER, nullptr, 0), 0);
  EXPECT_EQ(gnutls_credentials_set(out.session.get(), GNUTLS_CRD_CERTIFICATE, cred), 0);
  EXPECT_EQ(gnutls_priority_set_direct(out.session.get(), priority, nullptr), 0);
  offer_alpn(out.session.get(), alpn);
  return out;
}

// A plain GnuTLS client that checks nothing.
struct RawClient {
  Credentials credentials;  // declared first: freed after the session that uses it
  Session session;
};
// The credentials get neither trusted roots nor a verify function, so this client completes a
// handshake with whatever certificate it is shown. That leaves ALPN and version as the things the
// server under test can object to.
RawClient raw_client(const char* priority, std::vector<std::string> alpn) {
  gnutls_certificate_credentials_t cred = nullptr;
  EXPECT_EQ(gnutls_certificate_allocate_credentials(&cred), 0);
  RawClient out{Credentials(cred), new_session(GNUTLS_CLIENT)};
  EXPECT_EQ(gnutls_credentials_set(out.session.get(), GNUTLS_CRD_CERTIFICATE, cred), 0);
  EXPECT_EQ(gnutls_priority_set_direct(out.session.get(), priority, nullptr), 0);
  offer_alpn(out.session.get(), alpn);
  return out;
}

// Drops every protocol version from the defaults and adds back TLS 1.3 alone, so raw peers differ
// from our configurations only in what a test changes on purpose.
constexpr const char* kTls13 = "NORMAL:-VERS-ALL:+VERS-TLS1.3";

// --- system roots policy ---

struct RootsCase {
  const char* server_name;
  bool accepted;
  const char* reason;  // when refused
};

TEST(TlsHandshake, RootsPolicyChecksChainAndName) {
  auto ca = CertificateAuthority::create();
  auto leaf = ca.issue(CertOptions().dns({"example.test"}).ip({"127.0.0.1", "::1"}));
  auto server = server_config(leaf);
  auto client = roots_config(ca);
  const RootsCase cases[] = {
      {"example.test", true, ""},
      {"127.0.0.1", true, ""},
      {"::1", true, ""},
      {"other.test", false, "invalid peer certificate: certificate not valid for name \"other.test\""},
      {"127.0.0.2", false, "invalid peer certificate: certificate not valid for name \"127.0.0.2\""},
      // An address is matched against IP addresses only, never against DNS names.
      {"::2", false, "invalid peer certificate: certificate not valid for name \"::2\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_name);
    // Sessions are good for one handshake, so each row makes a new pair, while both configurations
    // are reused across rows.
    Session cs = client_session(*client, c.server_name);
    Session ss = server_session(*server);
    Outcome out = handshake(cs.get(), ss.get());
    EXPECT_EQ(out.ok(), c.accepted) << gnutls_strerror(out.client);
    EXPECT_EQ(out.reason, c.reason);
    if (!c.accepted) {
      // GnuTLS reports a refusal by the policy as this general code; the detail is found only in
      // the reason text.
      EXPECT_EQ(out.client, GNUTLS_E_CERTIFICATE_ERROR);
    }
  }
}

TEST(TlsHandshake, RootsPolicyRefusesUnknownIssuer) {
  auto ca = CertificateAuthority::create();
  auto stranger = CertificateAuthority::create();
  // The leaf carries the right name and is refused only because a CA the client does not know
  // issued it.
  auto server = server_config(stranger.issue(CertOptions().dns({"example.test"})));
  for (bool empty_store : {false, true}) {
    SCOPED_TRACE(empty_store ? "empty store" : "other CA");
    // Both branches must end in the same reason: a store with the wrong root and a store with no
    // root at all. An empty store must never come to mean that anything is accepted.
    auto client = empty_store ? *ClientTlsConfig::with_roots(RootStore{}) : roots_config(ca);
    Session cs = client_session(*client, "example.test");
    Session ss = server_session(*server);
    Outcome out = handshake(cs.get(), ss.get());
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(out.reason, "invalid peer certificate: unknown issuer");
    // The server learns of the refusal through the client's alert.
    EXPECT_EQ(out.server, GNUTLS_E_FATAL_ALERT_RECEIVED);
  }
}

TEST(TlsHandshake, RootsPolicyFollowsIntermediates) {
  auto root = CertificateAuthority::create();
  auto intermediate = root.intermediate();
  auto leaf = intermediate.issue(CertOptions().dns({"example.test"}));
  ASSERT_EQ(leaf.chain_der.size(), 2u);
  auto client = roots_config(root);

  Session cs = client_session(*client, "example.test");
  // The temporary configuration pointer is gone at the end of this statement, before the handshake
  // runs, so the session has to keep what it needs by itself.
  Session ss = server_session(*server_config(leaf));
  EXPECT_TRUE(handshake(cs.get(), ss.get()).ok());

  // Without the intermediate the chain does not reach the root.
  GeneratedCert bare = leaf;
  // Keeps the leaf at index 0 and drops the intermediate. The key still belongs to the leaf, so
  // the server configuration is accepted and only the client's path building fails.
  bare.chain_der.resize(1);
  Session cs2 = client_session(*client, "example.test");
  Session ss2 = server_session(*server_config(bare));
  EXPECT_EQ(handshake(cs2.get(), ss2.get()).reason, "invalid peer certificate: unknown issuer");
}

TEST(TlsHandshake, RootsPolicyRefusesExpiredCertificate) {
  auto ca = CertificateAuthority::create();
  auto now = std::chrono::system_clock::now();
  // Valid from 48 to 24 hours ago, so the certificate is a full day past its end and small clock
  // differences cannot matter. Name and issuer are right, which leaves expiry as the only ground
  // for refusal.
  auto leaf = ca.issue(
      CertOptions().dns({"example.test"}).valid(now - std::chrono::hours(48), now - std::chrono::hours(24)));
  Session cs = client_session(*roots_config(ca), "example.test");
  Session ss = server_session(*server_config(leaf));
  EXPECT_EQ(handshake(cs.get(), ss.get()).reason, "invalid peer certificate: certificate expired");
}

TEST(TlsHandshake, RootsPolicyWithoutServerNameRefuses) {
  auto ca = CertificateAuthority::create();
  // An empty name must not switch the name check off: the issuer is trusted here, and the
  // handshake still has to fail.
  Session cs = client_session(*roots_config(ca), "");
  Session ss = server_session(*server_config(ca.issue()));
  Outcome out = handshake(cs.get(), ss.get());
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(out.reason, "invalid peer certificate: no server name to verify the certificate against");
}

// --- custom verifier policy ---

TEST(TlsHandshake, VerifierSeesChainAndServerName) {
  auto root = CertificateAuthority::create();
  auto leaf = root.intermediate().issue(CertOptions().dns({"example.test"}));
  auto verifier = std::make_shared<RecordingVerifier>();
  Session cs = client_session(*verifier_config(verifier), "example.test");
  Session ss = server_session(*server_config(leaf));
  Outcome out = handshake(cs.get(), ss.get());
  ASSERT_TRUE(out.ok()) << gnutls_strerror(out.client);
  EXPECT_EQ(out.reason, "");
  EXPECT_EQ(verifier->calls(), 1);
  EXPECT_EQ(verifier->end_entity(), leaf.cert_der());
  // The verifier gets the leaf separately, so of the two certificates in the chain only the one at
  // index 1 is passed as an intermediate.
  EXPECT_EQ(verifier->intermediates(), std::vector<Bytes>{leaf.chain_der[1]});
  EXPECT_EQ(verifier->server_name(), "example.test");
}

TEST(TlsHandshake, VerifierRefusalFailsHandshakeWithItsReason) {
  auto verifier = std::make_shared<RecordingVerifier>("unknown issuer");
  Session cs = client_session(*verifier_config(verifier), "localhost");
  Session ss = server_session(*server_config(wt::test::self_signed()));
  Outcome out = handshake(cs.get(), ss.get());
  EXPECT_EQ(out.client, GNUTLS_E_CERTIFICATE_ERROR);
  EXPECT_EQ(out.server, GNUTLS_E_FATAL_ALERT_RECEIVED);
  // The server never sees the verifier's words; all it learns is the alert, while the text stays
  // on the client with a common prefix put before it.
  EXPECT_EQ(gnutls_alert_get(ss.get()), GNUTLS_A_BAD_CERTIFICATE);
  EXPECT_EQ(out.reason, "invalid peer certificate: unknown issuer");
}

TEST(TlsHandshake, AcceptingVerifierStillRequiresKeyPossession) {
  // The server sends a certificate but signs with an unrelated key of the same type.
  auto cert = wt::test::self_signed();
  auto other_key = wt::test::generate_key(KeyType::EcdsaP256);
  // The certificate's public key does not fit `other_key`, so the handshake signature cannot
  // verify. The skip flag is needed for the raw server to load this pair at all.
  auto server = raw_server(cert, other_key.der, kTls13, {"h3"}, /*skip_key_check=*/true);
  auto verifier = std::make_shared<RecordingVerifier>();
  Session cs = client_session(*verifier_config(verifier), "localhost");
  Outcome out = handshake(cs.get(), server.session.get());
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(out.client, GNUTLS_E_PK_SIG_VERIFY_FAILED);
  EXPECT_EQ(verifier->calls(), 0);  // GnuTLS checks the signature before asking the policy
  EXPECT_EQ(out.reason, "");  // not a certificate refusal
}

TEST(TlsHandshake, EveryServerKeyTypeCompletes) {
  for (KeyType type : {KeyType::EcdsaP256, KeyType::EcdsaP384, KeyType::Rsa2048, KeyType::Ed25519}) {
    SCOPED_TRACE(wt::test::key_type_name(type));
    // CA and leaf use the same key type, so each type is exercised twice: in the CA's signature on
    // the leaf and in the server's signature on the handshake.
    auto ca = CertificateAuthority::create(type);
    auto leaf = ca.issue(CertOptions().dns({"example.test"}).key_type(type));
    Session cs = client_session(*roots_config(ca), "example.test");
    Session ss = server_session(*server_config(leaf));
    Outcome out = handshake(cs.get(), ss.get());
    EXPECT_TRUE(out.ok()) << gnutls_strerror(out.client) << " / " << gnutls_strerror(out.server);
    EXPECT_EQ(gnutls_protocol_get_version(cs.get()), GNUTLS_TLS1_3);
    EXPECT_EQ(selected_alpn(cs.get()), "h3");
    EXPECT_EQ(selected_alpn(ss.get()), "h3");
  }
}

// --- what configure sets on the session ---

TEST(TlsHandshake, SniCarriesDnsNamesOnly) {
  auto verifier = std::make_shared<RecordingVerifier>();
  auto client = verifier_config(verifier);
  auto server = server_config(wt::test::self_signed());
  struct Case {
    const char* name;
    const char* sni;  // null: none sent
  };
  // SNI carries host names and not IP literals, so for the two addresses the server must find no
  // name.
  for (const Case& c : {Case{"example.test", "example.test"}, Case{"127.0.0.1", nullptr}, Case{"::1", nullptr}}) {
    SCOPED_TRACE(c.name);
    Session cs = client_session(*client, c.name);
    Session ss = server_session(*server);
    ASSERT_TRUE(handshake(cs.get(), ss.get()).ok());
    char buf[256];
    // In and out: the buffer's capacity before the call, the length of the name after it.
    std::size_t size = sizeof buf;
    unsigned type = 0;
    int rv = gnutls_server_name_get(ss.get(), buf, &size, &type, 0);
    if (c.sni) {
      ASSERT_EQ(rv, 0);
      EXPECT_EQ(std::string(buf), c.sni);
    } else {
      EXPECT_EQ(rv, GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE);
    }
    // An address left out of SNI must still reach the verifier, or it would have nothing to
    // compare the certificate with. The verifier is shared by all rows and holds the name from the
    // latest handshake.
    EXPECT_EQ(verifier->server_name(), c.name);
  }
}

TEST(TlsHandshake, ClientRefusesServerWithoutH3) {
  auto cert = wt::test::self_signed();
  auto client = verifier_config(std::make_shared<RecordingVerifier>());
  // Two ways to lack h3: the server knows only another protocol, or it does not take part in ALPN.
  // The client must fail on both, since a server that ignores the extension raises no error of its
  // own.
  for (const std::vector<std::string>& alpn : {std::vector<std::string>{"h2"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(alpn.empty() ? "no ALPN" : alpn[0]);
    auto server = raw_server(cert, cert.key_der(), kTls13, alpn);
    Session cs = client_session(*client, "localhost");
    Outcome out = handshake(cs.get(), server.session.get());
    EXPECT_EQ(out.client, GNUTLS_E_NO_APPLICATION_PROTOCOL);
    EXPECT_FALSE(out.ok());
  }
}

TEST(TlsHandshake, ServerRefusesClientWithoutH3) {
  auto server = server_config(wt::test::self_signed());
  // The mirror image of the previous test: now the server under test must object, both to a list
  // without h3 and to a client that sends no list.
  for (const std::vector<std::string>& alpn :
       {std::vector<std::string>{"h2", "http/1.1"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(alpn.empty() ? "no ALPN" : alpn[0]);
    auto client = raw_client(kTls13, alpn);
    Session ss = server_session(*server);
    Outcome out = handshake(client.session.get(), ss.get());
    EXPECT_EQ(out.server, GNUTLS_E_NO_APPLICATION_PROTOCOL);
    // Read on the client, this shows that the server sent the specific alert and did not merely
    // drop the handshake.
    EXPECT_EQ(gnutls_alert_get(client.session.get()), GNUTLS_A_NO_APPLICATION_PROTOCOL);
  }
  // A client offering h3 among others gets it.
  auto client = raw_client(kTls13, {"h2", "h3"});
  Session ss = server_session(*server);
  ASSERT_TRUE(handshake(client.session.get(), ss.get()).ok());
  // h2 comes first in the client's list, so the choice follows what the server supports and not
  // the client's order.
  EXPECT_EQ(selected_alpn(client.session.get()), "h3");
}

TEST(TlsHandshake, ServerRefusesTls12) {
  auto server = server_config(wt::test::self_signed());
  auto client = raw_client("NORMAL:-VERS-ALL:+VERS-TLS1.2", {"h3"});
  Session ss = server_session(*server);
  Outcome out = handshake(client.session.get(), ss.get());
  EXPECT_FALSE(out.ok());
  // Only asks for some error on the server's side; the exact code is left open.
  EXPECT_LT(out.server, 0);
}

TEST(TlsHandshake, ClientStateSurvivesHelloRetryRequest) {
  // A server that only takes P-384 key shares makes the client retry its hello.
  auto cert = wt::test::self_signed();
  auto server = raw_server(cert, cert.key_der(), "NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+GROUP-SECP384R1", {"h3"});
  // GnuTLS takes a plain function pointer, so the lambda cannot capture; a static can be used
  // without capturing. It is set back to zero separately because its initialiser runs only once
  // per process, and the test may be repeated.
  static int retries = 0;
  retries = 0;
  gnutls_handshake_set_hook_function(server.session.get(), GNUTLS_HANDSHAKE_HELLO_RETRY_REQUEST, GNUTLS_HOOK_POST,
                                     [](gnutls_session_t, unsigned, unsigned, unsigned incoming,
                                        const gnutls_datum_t*) -> int {
                                       // The hook can fire for messages in either direction. The
                                       // server sends the retry request, so only outgoing ones
                                       // count.
                                       if (!incoming) ++retries;
                                       return 0;
                                     });
  auto verifier = std::make_shared<RecordingVerifier>("refused after retry");
  Session cs = client_session(*verifier_config(verifier), "localhost");
  Outcome out = handshake(cs.get(), server.session.get());
  // Proves that the retry really took place; without it the checks below would pass on an ordinary
  // handshake and show nothing about retries.
  EXPECT_EQ(retries, 1);
  // Although the client sent two hellos, the policy is asked once, and its refusal still reaches
  // the reason text.
  EXPECT_EQ(verifier->calls(), 1);
  EXPECT_EQ(out.reason, "invalid peer certificate: refused after retry");
}

TEST(TlsHandshake, SessionsOutliveTheirConfigurations) {
  auto cert = wt::test::self_signed();
  auto client = verifier_config(std::make_shared<RecordingVerifier>());
  auto server = server_config(cert);
  Session cs = client_session(*client, "localhost");
  Session ss = server_session(*server);
  // Drops the test's own pointers between configuring and the handshake. Credentials, the verifier
  // and anything else the handshake uses must therefore be kept alive by the sessions.
  client.reset();
  server.reset();
  EXPECT_TRUE(handshake(cs.get(), ss.get()).ok());
}

TEST(TlsHandshake, SharedConfigurationsServeManyThreads) {
  auto ca = CertificateAuthority::create();
  auto client = roots_config(ca);
  auto server = server_config(ca.issue(CertOptions().dns({"example.test"})));
  constexpr int kThreads = 4, kEach = 8;
  // One slot per thread: each thread writes only its own element, so the counters need no lock.
  std::vector<int> successes(kThreads, 0), refusals(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it. Everything else is captured
    // by reference, which holds because the threads are joined before these locals go out of
    // scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every other handshake names the wrong host, so both verdicts run concurrently.
        bool right = i % 2 == 0;
        Session cs = client_session(*client, right ? "example.test" : "other.test");
        Session ss = server_session(*server);
        Outcome out = handshake(cs.get(), ss.get());
        if (out.ok() && right) ++successes[t];
        // Counts a refusal only when the name was the ground for it, so a handshake that fails for
        // another reason leaves the total short and is noticed below.
        if (!out.ok() && !right && out.reason.find("not valid for name") != std::string::npos) ++refusals[t];
      }
    });
  }
  // The counters may be read only after all threads have been joined.
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    // i runs from 0 to 7 and even values use the right name, so each thread must reach 4 successes
    // and 4 refusals.
    EXPECT_EQ(successes[t], kEach / 2);
    EXPECT_EQ(refusals[t], kEach / 2);
  }
}

// The reason may be asked of a session that no client configuration has touched, here a bare
// client and a configured server; both must give an empty string.
TEST(TlsHandshake, FailureReasonIsEmptyForOtherSessions) {
  Session plain = new_session(GNUTLS_CLIENT);
  EXPECT_EQ(detail::tls_failure_reason(plain.get()), "");
  Session server = server_session(*server_config(wt::test::self_signed()));
  EXPECT_EQ(detail::tls_failure_reason(server.get()), "");
}

TEST(TlsHandshake, ConfigureTwiceOnOneSessionFails) {
  auto client = verifier_config(std::make_shared<RecordingVerifier>());
  Session cs = client_session(*client, "localhost");
  // client_session has already configured this session once, so this is the second call. It must
  // report an error and not quietly replace the state set by the first, even with the same
  // configuration and name.
  auto again = client->configure(cs.get(), "localhost");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text().rfind("GnuTLS error: ", 0), 0u);
}

}  // namespace
}  // namespace wt::quic
