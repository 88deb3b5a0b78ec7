/*
 * Runs the client endpoint against live servers on the loopback interface and checks which
 * certificates and responses it accepts. The first group pairs it with the project's own Server
 * through connect_once, varying the trust policy and the certificate. The second replaces the
 * server with a bare QUIC peer that plays prepared bytes, to provoke protocol errors a real server
 * would not cause. In both, client and server run as coroutines on one test loop, and each side
 * must have a way to finish when the other fails, or the run would hang. An empty string stands
 * for a session, and any other text is the client's error.
 */
#include "endpoint/client.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/udp.hpp>

#include "endpoint/server.h"
#include "runtime/waiter_list.h"
#include "loopback.h"

namespace wt::endpoint {
namespace {

using namespace asio::experimental::awaitable_operators;
using test::bytes;
using test::cat;
using test::frame;

// Empty when the server cannot be built, for instance when the address cannot be bound; the IPv6
// test uses that to skip. Callers may ask for port 0 and read the port actually chosen from
// local_address().
std::optional<Server> server_on(test::Loop& loop, const asio::ip::udp::endpoint& address,
                                const wt::test::GeneratedCert& cert) {
  auto server = ServerBuilder().with_address(address).with_certificate(loop.executor(), cert.chain_der, cert.key_der());
  if (!server) return std::nullopt;
  return std::move(*server);
}

// The client connects to `url`; the server, if it gets the request, accepts it.
// Returns the client's error text, or "" when it got a session.
asio::awaitable<std::string> connect_once(Client& client, Server& server, std::string url) {
  // A client that fails before its CONNECT request would leave the server
  // waiting: its failure stops the server's wait. A session made is closed by
  // the client, and the server waits for that end.
  runtime::WaiterList client_failed;
  // Enrolled before either side starts, because connect may fail and call wake_all before
  // until_done gets as far as waiting.
  auto ticket = client_failed.enroll();
  auto serve = [&]() -> asio::awaitable<void> {
    auto request = co_await server.accept();
    if (!request) co_return;
    auto session = co_await std::move(*request).ok();
    // Keeps the server's session object in scope until the client has ended it; returning earlier
    // would drop it under the client.
    if (session) co_await session->closed();
  };
  auto connect = [&]() -> asio::awaitable<std::string> {
    auto session = co_await client.connect(test::request_for(url));
    if (!session) {
      client_failed.wake_all();
      co_return session.error().text();
    }
    co_await test::end(*session);
    co_return std::string();
  };
  // The || ends as soon as one side does and cancels the other, so a failed client releases a
  // server still sitting in accept. The && below waits for both sides; until_done yields nothing,
  // so the combined result is just connect's string.
  auto until_done = [&]() -> asio::awaitable<void> { co_await (serve() || client_failed.wait(ticket)); };
  co_return co_await (connect() && until_done());
}

// The fixture is constructed anew for each test, so each has its own loop and its own authority,
// and no certificate carries over between tests.
struct ClientPolicies : ::testing::Test {
  test::Loop loop;
  wt::test::CertificateAuthority ca = wt::test::CertificateAuthority::create();

  // A client whose root store holds just this fixture's authority, so chain and name checks are
  // both in force.
  Client client_trusting_ca() {
    quic::RootStore roots;
    EXPECT_TRUE(roots.add_der(ca.cert_der()));
    auto tls = quic::ClientTlsConfig::with_roots(std::move(roots));
    EXPECT_TRUE(tls);
    return *ClientBuilder().build(loop.executor(), *tls);
  }
};

// With chain and name checks, the server name the client sends is what decides:
// an IP literal is sent in its text form (IPv6 without brackets).
TEST_F(ClientPolicies, IpLiteralIsTheServerName) {
  // The DNS entry deliberately matches nothing, so a connection can succeed only through the IP
  // entries.
  auto leaf = ca.issue(wt::test::CertOptions().dns({"other.test"}).ip({"127.0.0.1", "::1"}));
  auto client = client_trusting_ca();

  auto v4 = server_on(loop, test::loopback(), leaf);
  ASSERT_TRUE(v4);
  EXPECT_EQ(loop.run(connect_once(client, *v4, test::url_of(v4->local_address(), "/"))), "");

  auto v6 = server_on(loop, {asio::ip::make_address("::1"), 0}, leaf);
  // Skipping leaves the test at this point, after the IPv4 half has already been checked.
  if (!v6) GTEST_SKIP() << "no IPv6 loopback here";
  const std::string url = "https://[::1]:" + std::to_string(v6->local_address().port()) + "/";
  EXPECT_EQ(loop.run(connect_once(client, *v6, url)), "");
}

TEST_F(ClientPolicies, DomainIsResolvedAndIsTheServerName) {
  asio::ip::udp::resolver resolver(loop.executor());
  std::error_code ec;
  auto found = resolver.resolve("localhost", "443", ec);
  // The server listens on the IPv4 loopback address alone, so the test is meaningful only where
  // localhost leads there first.
  if (ec || found.empty() || found.begin()->endpoint().address() != asio::ip::make_address("127.0.0.1")) {
    GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 first here";
  }
  // The certificate names localhost and no IP address, so success shows that the host name is
  // verified and not the address it resolved to.
  auto server = server_on(loop, test::loopback(), ca.issue(wt::test::CertOptions().dns({"localhost"})));
  ASSERT_TRUE(server);
  auto client = client_trusting_ca();
  const std::string url = "https://localhost:" + std::to_string(server->local_address().port()) + "/";
  EXPECT_EQ(loop.run(connect_once(client, *server, url)), "");
}

TEST_F(ClientPolicies, WrongNameIsRefusedByRootsPolicy) {
  // The chain leads to the trusted authority; the name is the one thing that does not match the
  // address in the URL.
  auto server = server_on(loop, test::loopback(), ca.issue(wt::test::CertOptions().dns({"other.test"})));
  ASSERT_TRUE(server);
  auto client = client_trusting_ca();
  const auto text = loop.run(connect_once(client, *server, test::url_of(server->local_address(), "/")));
  // rfind with position 0 tests for a prefix. The words after it come from the layers below and
  // are left open.
  EXPECT_EQ(text.rfind("connection error: ", 0), 0u) << text;
}

TEST_F(ClientPolicies, HashesAcceptAnyCertificateTheyName) {
  // Expired, self-signed, for another name: only the hash counts.
  const auto now = std::chrono::system_clock::now();
  // Valid from 48 to 24 hours ago, so it has already expired.
  auto odd = wt::test::self_signed(
      wt::test::CertOptions().dns({"elsewhere.test"}).valid(now - std::chrono::hours(48), now - std::chrono::hours(24)));
  auto server = server_on(loop, test::loopback(), odd);
  ASSERT_TRUE(server);
  const std::string url = test::url_of(server->local_address(), "/");

  // The matching hash is second in the list, so one match anywhere in it has to be enough.
  auto pinned = *ClientBuilder().with_server_certificate_hashes(loop.executor(), {Bytes(32, 0), odd.sha256()});
  EXPECT_EQ(loop.run(connect_once(pinned, *server, url)), "");

  // An empty list and a list naming a different certificate must both refuse: without a match
  // there is no fallback to another policy.
  for (std::vector<Bytes> hashes : {std::vector<Bytes>{}, std::vector<Bytes>{test::server_cert().sha256()}}) {
    auto refusing = *ClientBuilder().with_server_certificate_hashes(loop.executor(), hashes);
    const auto text = loop.run(connect_once(refusing, *server, url));
    EXPECT_EQ(text.rfind("connection error: ", 0), 0u) << text;
  }

  auto trusting = *ClientBuilder().dangerous().with_no_certificate_verification(loop.executor());
  EXPECT_EQ(loop.run(connect_once(trusting, *server, url)), "");
}

TEST(ClientNames, WithoutHostOrUnresolvable) {
  test::Loop loop;
  auto client = *ClientBuilder().dangerous().with_no_certificate_verification(loop.executor());
  auto attempt = [&](std::string url) {
    // The inner lambda is a temporary whose captures the coroutine uses. That works because run
    // drives it to completion before the full expression ends.
    return loop.run([&]() -> asio::awaitable<std::string> {
      auto session = co_await client.connect(test::request_for(url));
      co_return session ? std::string() : session.error().text();
    }());
  };
  // A mailto URL parses but has no host, so the attempt fails before any lookup or connection.
  EXPECT_EQ(attempt("mailto:someone"), "invalid DNS name: (the URL has no host)");
  // The resolver's own words follow the name (they differ between systems and networks).
  const std::string unresolvable = attempt("https://nonexistent.invalid/");
  // Only the start and the end of the message are fixed; the resolver's own text lies between
  // them.
  EXPECT_EQ(unresolvable.rfind("invalid DNS name: nonexistent.invalid (the name lookup failed: ", 0), 0u) << unresolvable;
  EXPECT_TRUE(unresolvable.ends_with("; check the host name and the system's resolver)")) << unresolvable;
}

TEST(TransportConfig, DefaultsAndCongestionController) {
  // Serves as the reference for a value the endpoint leaves alone: the stream receive window must
  // equal the transport's own default, while the other limits are pinned to fixed numbers.
  const quic::TransportConfig defaults;
  const auto config = transport_config();
  EXPECT_EQ(config.max_concurrent_bidi_streams, 100u);
  EXPECT_EQ(config.max_concurrent_uni_streams, 100u);
  EXPECT_EQ(config.idle_timeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(config.congestion, quic::CongestionControl::Cubic);
  EXPECT_EQ(transport_config(quic::CongestionControl::Bbr).congestion, quic::CongestionControl::Bbr);
  EXPECT_EQ(config.stream_receive_window, defaults.stream_receive_window);
}

// A raw server: QUIC only, then hand-made bytes on its control stream and as
// its CONNECT response.
struct RawServer {
  // Becomes part of the test's name, so it has to consist of characters GoogleTest accepts there:
  // letters and digits, no spaces.
  const char* name;
  Bytes control;   // its first unidirectional stream
  Bytes response;  // written on the CONNECT stream; empty: never accepts one
  // Protocols the client offers in its request, in order.
  std::vector<std::string> offered;
  // The client's error text, or empty when a session must result.
  const char* client_sees;
};

class AgainstRawServer : public ::testing::TestWithParam<RawServer> {
 protected:
  test::Loop loop;
  // Initialised from loop, so it has to stay declared after it; it is then also destroyed first.
  test::QuicPair pair{loop};
};

TEST_P(AgainstRawServer, ClientError) {
  const RawServer& c = GetParam();
  auto client = *ClientBuilder().with_server_certificate_hashes(loop.executor(), {test::server_cert().sha256()});
  auto text = loop.run([&]() -> asio::awaitable<std::string> {
    auto connect = [&]() -> asio::awaitable<std::string> {
      auto session =
          co_await client.connect(test::request_for(test::url_of(pair.server_ep.local_address(), "/"), c.offered));
      if (!session) co_return session.error().text();
      // Of the cases that reach this point, the one with an offer is answered with "b", and the
      // other must report no protocol.
      EXPECT_EQ(session->protocol(), c.offered.empty() ? std::nullopt : std::optional<std::string>("b"));
      co_await test::end(*session);  // also ends the raw server's wait below
      co_return std::string();
    };
    auto play = [&]() -> asio::awaitable<void> {
      auto conn = co_await test::QuicPair::accept_one(pair.server_ep);
      // EXPECT is used throughout these coroutines because the ASSERT macros contain a plain
      // return, which a coroutine body does not allow.
      EXPECT_TRUE(conn);
      auto uni = co_await conn->open_uni();
      EXPECT_TRUE(uni);
      EXPECT_TRUE(co_await uni->write_all(test::shared(c.control)));
      // These cases fail while settings are exchanged, so no response is due. Waiting for the
      // close keeps the connection in scope while the client is still reading.
      if (c.response.empty()) {
        (void)co_await conn->closed();  // until the client gives up
        co_return;
      }
      // The CONNECT request itself is not read; the prepared response goes straight out on the
      // sending half of its stream.
      auto bi = co_await conn->accept_bi();
      EXPECT_TRUE(bi);
      EXPECT_TRUE(co_await bi->first.write_all(test::shared(c.response)));
      (void)co_await conn->closed();
    };
    co_return co_await (connect() && play());
  }());
  EXPECT_EQ(text, c.client_sees);
}

// Drops the one-byte stream type from the preamble, leaving the bare SETTINGS frame, so that a
// case can place another frame in front of it.
Bytes settings_frame() {
  Bytes p = test::webtransport_preamble();
  return Bytes(p.begin() + 1, p.end());
}

// The result goes onto the CONNECT stream as it is, so it has to be a complete HEADERS frame and
// not just the encoded fields.
Bytes response(std::initializer_list<std::pair<const char*, const char*>> fields) {
  codec::Headers h;
  for (auto [n, v] : fields) h.set(n, v);
  Bytes out;
  EXPECT_TRUE(codec::encode_headers_frame(h, out));
  return out;
}

// NoWebTransport sends valid SETTINGS that enable datagrams (0x33) and nothing else. The protocol
// value is a quoted string on the wire, while the error shows it unquoted. GreaseBeforeResponse
// puts reserved frame types, 0x21 + 31 * 5 = 188 and 0x21, ahead of both SETTINGS and the
// response; the client has to skip them on either stream.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgainstRawServer,
    ::testing::Values(
        RawServer{"NoWebTransport", cat(bytes({0x00}), frame(0x04, bytes({0x33, 1}))), {}, {},
                  "failed to exchange h3 settings: WebTransport is not supported"},
        RawServer{"QpackStreamFirst", bytes({0x02}), {}, {},
                  "failed to exchange h3 settings: protocol error: unexpected stream type StreamUni(2)"},
        RawServer{"ProtocolNotOffered", test::webtransport_preamble(),
                  response({{":status", "200"}, {"wt-protocol", "\"c\""}}), {"a", "b"},
                  "failed to exchange h3 connect: server returned protocol not in request: c"},
        RawServer{"OfferedProtocol", test::webtransport_preamble(),
                  response({{":status", "200"}, {"wt-protocol", "\"b\""}}), {"a", "b"}, ""},
        RawServer{"GreaseBeforeResponse", cat(cat(bytes({0x00}), frame(0x21 + 31 * 5, Bytes(40, 3))), settings_frame()),
                  cat(frame(0x21, {}), response({{":status", "200"}})), {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wt::endpoint
