/*
 * Builds the two endpoints that the tests talk through, and small helpers for moving bytes over
 * their streams. A Pair owns both endpoints and the client's configuration, and its connect() runs
 * the client's handshake and the server's accept side by side, then hands both connections over as
 * Ends. Tests that put something between the two call accept_one() themselves and connect to
 * another address. The Loop passed in must outlive the Pair, whose endpoints run on its executor.
 */
#pragma once
// A server endpoint and a client endpoint on loopback, and a helper that
// connects them and returns both ends of one connection.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <asio/experimental/awaitable_operators.hpp>

#include "loop.h"
#include "quic/quic_endpoint.h"
#include "tls_fixture.h"

namespace wt::quic::test {

// Port 0 lets the system pick a free port, so the real one has to be read back through
// server_address().
inline asio::ip::udp::endpoint loopback() { return {asio::ip::make_address("127.0.0.1"), 0}; }

struct Ends {
  QuicConnection client;
  QuicConnection server;
};

class Pair {
 public:
  explicit Pair(Loop& loop, TransportConfig client_transport = {}, TransportConfig server_transport = {})
      : server_ep(*QuicEndpoint::server(loop.executor(), server_config(shared_cert(), server_transport), loopback())),
        client_ep(*QuicEndpoint::client(loop.executor())),
        client_cfg(client_config(shared_cert(), client_transport)) {}

  asio::ip::udp::endpoint server_address() const { return server_ep.local_address(); }

  // Connects once; both handshakes must succeed.
  asio::awaitable<Ends> connect() {
    using namespace asio::experimental::awaitable_operators;
    auto connecting = client_ep.connect(client_cfg, server_address(), "localhost");
    EXPECT_TRUE(connecting) << connecting.error().text();
    // Neither handshake can finish without the other side, so awaiting them one after the other
    // would hang.
    auto [client, server] = co_await (connecting->handshake() && accept_one(server_ep));
    EXPECT_TRUE(client) << client.error().text();
    EXPECT_TRUE(server) << server.error().text();
    co_return Ends{std::move(*client), std::move(*server)};
  }

  static asio::awaitable<Result<QuicConnection, ConnectionError>> accept_one(QuicEndpoint ep) {
    auto incoming = co_await ep.accept();
    // No incoming connection is reported as a locally closed error, so callers have one result to
    // check.
    if (!incoming) co_return Err(ConnectionError::locally_closed());
    co_return co_await incoming->accept();
  }

  QuicEndpoint server_ep;
  QuicEndpoint client_ep;
  ClientConfig client_cfg;
};

inline SharedBytes shared(std::string_view text) { return SharedBytes::from(Bytes(text.begin(), text.end())); }

// Reads a stream to its end.
inline asio::awaitable<Result<Bytes, ReadError>> read_all(QuicRecvStream recv) {
  Bytes out;
  for (;;) {
    auto r = co_await recv.read_chunk(65536);
    // An error discards the bytes gathered so far.
    if (!r) co_return Err(r.error());
    if (!*r) co_return out;
    out.insert(out.end(), (*r)->bytes.begin(), (*r)->bytes.end());
  }
}

inline std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace wt::quic::test
