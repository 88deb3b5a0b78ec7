#pragma once
// Loopback QUIC for the endpoint tests: a multi-threaded io_context, a server
// endpoint with a generated certificate, a client endpoint that pins that
// certificate's hash, and a "raw peer" helper that writes hand-made bytes on
// streams of its own.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "base/bytes.h"
#include "codec/connect.h"
#include "codec/settings.h"
#include "codec/varint.h"
#include "quic/quic_endpoint.h"
#include "quic/tls_config.h"
#include "session/session.h"
#include "support/certs.h"

namespace wt::endpoint::test {

// Runs coroutines on a small thread pool, as the shared runtime does.
class Loop {
 public:
  explicit Loop(unsigned threads = 3) : work_(asio::make_work_guard(io_)) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Loop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // On a strand of the pool: the awaitable operators' cancellation of a
  // loser is not safe across threads in this Asio version.
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(asio::make_strand(io_), std::move(task), asio::use_future).get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

inline const wt::test::GeneratedCert& server_cert() {
  static const wt::test::GeneratedCert cert = wt::test::self_signed(wt::test::CertOptions().ip({"127.0.0.1"}));
  return cert;
}

// Accepts exactly the certificate with the given SHA-256.
class Pinned final : public quic::CertificateVerifier {
 public:
  explicit Pinned(Bytes hash) : hash_(std::move(hash)) {}
  Result<void, std::string> verify(ByteView der, std::span<const ByteView>, std::string_view) const override {
    if (wt::test::sha256(der) == hash_) return {};
    return Err(std::string("certificate hash mismatch"));
  }

 private:
  Bytes hash_;
};

inline quic::ClientConfig raw_client_config() {
  return quic::ClientConfig{*quic::ClientTlsConfig::with_verifier(std::make_shared<Pinned>(server_cert().sha256())),
                            quic::TransportConfig{}};
}

inline asio::ip::udp::endpoint loopback(std::uint16_t port = 0) {
  return {asio::ip::make_address("127.0.0.1"), port};
}

struct Ends {
  quic::QuicConnection client;
  quic::QuicConnection server;
};

// One server endpoint and one client endpoint on loopback, both at the QUIC level.
class QuicPair {
 public:
  explicit QuicPair(Loop& loop)
      : server_ep(*quic::QuicEndpoint::server(
            loop.executor(),
            quic::ServerConfig{*quic::ServerTlsConfig::create(server_cert().chain_der, server_cert().key_der()),
                               quic::TransportConfig{}},
            loopback())),
        client_ep(*quic::QuicEndpoint::client(loop.executor())) {}

  // One connection, both handshakes done.
  asio::awaitable<Ends> connect() {
    using namespace asio::experimental::awaitable_operators;
    auto connecting = client_ep.connect(raw_client_config(), server_ep.local_address(), "127.0.0.1");
    EXPECT_TRUE(connecting) << connecting.error().text();
    auto [client, server] = co_await (connecting->handshake() && accept_one(server_ep));
    EXPECT_TRUE(client) << client.error().text();
    EXPECT_TRUE(server) << server.error().text();
    co_return Ends{std::move(*client), std::move(*server)};
  }

  static asio::awaitable<Result<quic::QuicConnection, quic::ConnectionError>> accept_one(quic::QuicEndpoint ep) {
    auto incoming = co_await ep.accept();
    if (!incoming) co_return Err(quic::ConnectionError::locally_closed());
    co_return co_await incoming->accept();
  }

  quic::QuicEndpoint server_ep;
  quic::QuicEndpoint client_ep;
};

// Hand-made wire bytes: each argument is a varint, a list is appended as is.
inline void put(Bytes& out, std::uint64_t v) { codec::VarInt::from_u64(v).value().encode(out); }
inline Bytes bytes(std::initializer_list<std::uint64_t> varints) {
  Bytes out;
  for (auto v : varints) put(out, v);
  return out;
}
inline Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// A frame: type, length, payload.
inline Bytes frame(std::uint64_t type, const Bytes& payload) {
  return cat(bytes({type, payload.size()}), payload);
}

inline quic::SharedBytes shared(Bytes b) { return quic::SharedBytes::from(std::move(b)); }

// Our control stream's preamble as the system sends it (type, SETTINGS enabling WebTransport).
inline Bytes webtransport_preamble() {
  codec::Settings s;
  s.enable_webtransport(1);
  Bytes out;
  s.encode(out);
  return out;
}

// A CONNECT request for `url`, offering `protocols`.
inline codec::ConnectRequest request_for(std::string_view url, std::vector<std::string> protocols = {}) {
  codec::ConnectRequest r(*url::Url::parse(url));
  r.with_protocols(protocols);
  return r;
}

// The HEADERS frame of a CONNECT request for `url`.
inline Bytes connect_frame(std::string_view url) {
  Bytes out;
  EXPECT_TRUE(request_for(url).encode(out));
  return out;
}

// Closes a session and waits until its connection is gone, so that no session
// outlives the test's io_context (a live session's pending reads hold its
// connection until the connection ends).
inline asio::awaitable<void> end(session::Session session) {
  session.close(0, {});
  co_await session.closed();
}

// "https://127.0.0.1:<port><path>".
inline std::string url_of(const asio::ip::udp::endpoint& server, std::string_view path) {
  return "https://127.0.0.1:" + std::to_string(server.port()) + std::string(path);
}

}  // namespace wt::endpoint::test
