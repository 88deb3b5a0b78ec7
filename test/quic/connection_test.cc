// Handshakes, closing and connection errors over loopback.
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "lossy_relay.h"
#include "runtime/runtime.h"
#include "pair.h"
#include "quic/detail/tls_test_config.h"

namespace wt::quic::test {
namespace {

using namespace asio::experimental::awaitable_operators;
using Kind = ConnectionError::Kind;

TEST(QuicConnection, HandshakeWithPinnedCertificateSucceeds) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    EXPECT_GT(ends.client.rtt().count(), 0);
    EXPECT_EQ(ends.server.remote_address().port(), pair.client_ep.local_address().port());
  }());
}

// How the default client's handshake with a server that uses `tls` ended on each side: none when
// it completed. The connections are dropped inside the loop.
struct HandshakeErrors {
  std::optional<ConnectionError> client, server;
};
HandshakeErrors handshake_with(std::shared_ptr<const ServerTlsConfig> tls) {
  Loop loop;
  auto server_ep = QuicEndpoint::server(loop.executor(), ServerConfig{std::move(tls), {}}, loopback());
  auto client_ep = QuicEndpoint::client(loop.executor());
  EXPECT_TRUE(server_ep);
  EXPECT_TRUE(client_ep);
  if (!server_ep || !client_ep) return {ConnectionError::locally_closed(), ConnectionError::locally_closed()};
  return loop.run([&]() -> asio::awaitable<HandshakeErrors> {
    auto connecting = client_ep->connect(client_config(), server_ep->local_address(), "localhost");
    EXPECT_TRUE(connecting);
    if (!connecting) co_return HandshakeErrors{ConnectionError::locally_closed(), ConnectionError::locally_closed()};
    auto [client, server] = co_await (connecting->handshake() && Pair::accept_one(*server_ep));
    HandshakeErrors errors;
    if (!client) errors.client = client.error();
    if (!server) errors.server = server.error();
    co_return errors;
  }());
}

// The client sends a key share for X25519 only; a server without X25519 asks for a P-256 share
// instead (a HelloRetryRequest), and the handshake still completes.
TEST(QuicConnection, ServerWithoutX25519GetsTheShareItAsksFor) {
  const std::string p256_only = std::string(kDefaultTlsPriority) + ":-GROUP-X25519";
  auto tls = ServerTlsConfig::create(shared_cert().chain_der, shared_cert().key_der(), p256_only);
  ASSERT_TRUE(tls) << tls.error().text();
  HandshakeErrors errors = handshake_with(*tls);
  EXPECT_FALSE(errors.client) << errors.client->text();
  EXPECT_FALSE(errors.server) << errors.server->text();
}

TEST(QuicConnection, RejectedCertificateFailsBothSides) {
  Loop loop;
  Pair pair(loop);
  pair.client_cfg = client_config(other_cert());  // pins a different certificate
  loop.run([&]() -> asio::awaitable<void> {
    auto connecting = pair.client_ep.connect(pair.client_cfg, pair.server_address(), "localhost");
    EXPECT_TRUE(connecting);
    auto [client, server] = co_await (connecting->handshake() && Pair::accept_one(pair.server_ep));
    CO_ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind, Kind::TransportError);
    EXPECT_EQ(client.error().code & 0xff00, 0x100u);  // CRYPTO_ERROR (RFC 9001 section 4.8)
    EXPECT_NE(client.error().text().find("certificate hash mismatch"), std::string::npos) << client.error().text();
    CO_ASSERT_FALSE(server);
    EXPECT_EQ(server.error().kind, Kind::ConnectionClosed) << server.error().text();
  }());
}

TEST(QuicConnection, CloseCodeAndReasonReachThePeer) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    auto client_stream = co_await ends.client.open_uni();
    auto server_stream = co_await ends.server.open_uni();
    CO_ASSERT_TRUE(client_stream && server_stream);
    EXPECT_TRUE(client_stream->write_may_succeed());
    ends.client.close(42, as_bytes("bye"));
    EXPECT_FALSE(client_stream->write_may_succeed());  // at once, on the closing side
    ConnectionError seen = co_await ends.server.closed();
    EXPECT_FALSE(server_stream->write_may_succeed());
    EXPECT_EQ(seen, ConnectionError::application_closed(42, "bye"));
    EXPECT_EQ(seen.text(), "closed by peer: bye (code 42)");
    ConnectionError local = co_await ends.client.closed();
    EXPECT_EQ(local.kind, Kind::LocallyClosed);
    // Every later operation fails with the connection's error.
    auto opened = co_await ends.client.open_bi();
    CO_ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, Kind::LocallyClosed);
    auto accepted = co_await ends.server.accept_uni();
    CO_ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error(), ConnectionError::application_closed(42, "bye"));
  }());
}

// Both ends close at once: each is in its closing period when the other's close arrives, and
// answers it. Rate-limited, the exchange dies out after a few packets instead of lasting the
// three PTOs of the period.
TEST(QuicConnection, SimultaneousClosesAnswerEachOtherOnlyAFewTimes) {
  Loop loop;
  Pair pair(loop);
  auto relay = LossyRelay::start(loop.executor(), pair.server_address(), Impairment{});
  loop.run([&]() -> asio::awaitable<void> {
    auto connecting = pair.client_ep.connect(pair.client_cfg, relay->address(), "localhost");
    CO_ASSERT_TRUE(connecting);
    auto [client, server] = co_await (connecting->handshake() && Pair::accept_one(pair.server_ep));
    CO_ASSERT_TRUE(client);
    CO_ASSERT_TRUE(server);
    const std::uint64_t before = relay->relayed();
    client->close(1, {});
    server->close(2, {});
    // Past both closing periods (3 PTO each; well under a second on loopback).
    co_await wt::runtime::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LE(relay->relayed() - before, 40u);  // over 300 answered without a limit
  }());
  relay->stop();
}

TEST(QuicConnection, ReleasingTheLastHandleClosesWithCodeZero) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    QuicConnection server = (co_await pair.connect()).server;  // the client's handles are gone
    ConnectionError seen = co_await server.closed();
    EXPECT_EQ(seen, ConnectionError::application_closed(0, ""));
  }());
}

TEST(QuicConnection, IdleTimeoutEndsBothSides) {
  Loop loop;
  TransportConfig t;
  t.idle_timeout = std::chrono::milliseconds(300);
  Pair pair(loop, t, t);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    auto [c, s] = co_await (ends.client.closed() && ends.server.closed());
    EXPECT_EQ(c.kind, Kind::TimedOut);
    EXPECT_EQ(s.kind, Kind::TimedOut);
    // Both sides say the same, and what it means.
    EXPECT_EQ(c.text(),
              "timed out: no packet from the peer for the idle timeout of 300 ms; the peer went away or the network "
              "between the two failed");
    EXPECT_EQ(s.text(), c.text());
  }());
}

// A handshake nobody answers ends with the idle (handshake) timeout, said as such.
TEST(QuicConnection, UnansweredHandshakeTimesOut) {
  Loop loop;
  TransportConfig t;
  t.idle_timeout = std::chrono::seconds(1);
  Pair pair(loop, t, t);
  asio::ip::udp::socket silent(loop.executor(), loopback());
  loop.run([&]() -> asio::awaitable<void> {
    auto connecting = pair.client_ep.connect(pair.client_cfg, silent.local_endpoint(), "localhost");
    CO_ASSERT_TRUE(connecting);
    auto conn = co_await connecting->handshake();
    CO_ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().text(),
              "timed out: no answer to the QUIC handshake within 1 s; check that a WebTransport server listens on "
              "that address and UDP port");
  }());
}

TEST(QuicConnection, ClosedCompletesForEveryWaiter) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    auto waiters = ends.server.closed() && ends.server.closed() && ends.server.accept_bi();
    ends.client.close(7, {});
    auto [a, b, accepted] = co_await std::move(waiters);
    EXPECT_EQ(a, ConnectionError::application_closed(7, ""));
    EXPECT_EQ(b, a);
    CO_ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error(), a);
  }());
}

}  // namespace
}  // namespace wt::quic::test

namespace wt::quic::test {
namespace {

using namespace asio::experimental::awaitable_operators;
using Kind = ConnectionError::Kind;

// A server that offers only another protocol: the handshake fails on both sides
// with the no_application_protocol alert (120) as a CRYPTO_ERROR (RFC 9001
// sections 4.8 and 8.1).
TEST(QuicConnection, ServerWithoutH3FailsTheHandshake) {
  auto tls = detail::server_tls_with_alpn(shared_cert().chain_der, shared_cert().key_der(), "h2");
  ASSERT_TRUE(tls) << tls.error().text();
  HandshakeErrors errors = handshake_with(*tls);
  ASSERT_TRUE(errors.client);
  ASSERT_TRUE(errors.server);
  EXPECT_EQ(errors.client->code, 0x100u + 120) << errors.client->text();
  EXPECT_EQ(errors.server->code, 0x100u + 120) << errors.server->text();
  EXPECT_EQ(errors.client->kind, Kind::ConnectionClosed);  // the server's alert
  EXPECT_EQ(errors.server->kind, Kind::TransportError);
  EXPECT_NE(errors.server->text().find("application protocol"), std::string::npos) << errors.server->text();
}

}  // namespace
}  // namespace wt::quic::test
