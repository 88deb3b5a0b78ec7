#pragma once
// End-to-end fixture of the session tests: a multi-threaded io_context whose
// threads count as inside the runtime (as the shared runtime's workers do), a
// loopback server and client QUIC endpoint with a generated certificate pinned
// by its hash, and a minimal SETTINGS and CONNECT exchange made by hand from the
// codec, so that either end can be a Session or a raw peer driven by the test.
#include <gtest/gtest.h>

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include "codec/connect.h"
#include "codec/settings.h"
#include "quic/quic_endpoint.h"
#include "quic/tls_config.h"
#include "runtime/runtime.h"
#include "session/handshake.h"
#include "session/session.h"
#include "support/certs.h"
#include "url/url.h"

namespace wt::session::test {

class Loop {
 public:
  explicit Loop(unsigned threads = 3) : work_(asio::make_work_guard(io_)) {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        runtime::EnterGuard inside(io_.get_executor());
        io_.run();
      });
    }
  }
  ~Loop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  runtime::Executor executor() { return io_.get_executor(); }

  // Runs `task` on the loop and waits for its result.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(t); };
    return *asio::co_spawn(io_, wrapped(std::move(task)), asio::use_future).get();
  }
  void run(asio::awaitable<void> task) { asio::co_spawn(io_, std::move(task), asio::use_future).get(); }

  // Starts `task`, cancels it (terminal) once it waits, and returns whether it threw and what it
  // returned. Meant for a one-thread loop: the cancellation is then emitted on the task's thread,
  // queued behind the task's start.
  std::pair<std::exception_ptr, std::string> run_cancelled(asio::awaitable<std::string> task) {
    std::promise<std::pair<std::exception_ptr, std::string>> outcome;
    asio::cancellation_signal cancel;
    asio::post(io_, [&] {
      asio::co_spawn(io_, std::move(task),
                     asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, std::string text) {
                       outcome.set_value({e, std::move(text)});
                     }));
      asio::post(io_, [&] { cancel.emit(asio::cancellation_type::terminal); });
    });
    return outcome.get_future().get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Accepts the certificate whose SHA-256 is `hash`.
class PinnedVerifier final : public quic::CertificateVerifier {
 public:
  explicit PinnedVerifier(Bytes hash) : hash_(std::move(hash)) {}
  Result<void, std::string> verify(ByteView der, std::span<const ByteView>, std::string_view) const override {
    if (wt::test::sha256(der) == hash_) return {};
    return Err(std::string("certificate hash mismatch"));
  }

 private:
  Bytes hash_;
};

inline const wt::test::GeneratedCert& cert() {
  static const wt::test::GeneratedCert c = wt::test::self_signed();
  return c;
}

// One side of a connection after the two exchanges, before any Session exists.
struct Handshaken {
  quic::QuicConnection conn;
  ControlStreams control;
  ConnectStream connect;

  Session session(runtime::Executor ex) { return Session::create(std::move(ex), conn, control, connect); }
};

struct Ends {
  Handshaken client;
  Handshaken server;
};

inline std::string text(ByteView b) { return std::string(as_text(b)); }
inline quic::SharedBytes shared(Bytes b) { return quic::SharedBytes::from(std::move(b)); }
inline quic::SharedBytes shared(std::string_view t) { return quic::SharedBytes::from(Bytes(t.begin(), t.end())); }

// The error's text, or "(succeeded)" when `r` holds a value: EXPECT_EQ(error_text(r), "...") both
// asserts the failure and names it.
template <class R>
std::string error_text(const R& r) {
  return r ? std::string("(succeeded)") : r.error().text();
}

// Fails the test (throws, ending the coroutine) when `r` is an error.
template <class R>
decltype(auto) must(R&& r, const char* what) {
  if (!r) {
    std::string why;
    if constexpr (requires { r.error().text(); }) why = r.error().text();
    ADD_FAILURE() << what << " failed: " << why;
    throw std::runtime_error(what);
  }
  if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>) return *std::forward<R>(r);
}

class Pair {
 public:
  explicit Pair(Loop& loop, quic::TransportConfig transport = {})
      : loop_(loop),
        server_ep_(*quic::QuicEndpoint::server(
            loop.executor(),
            quic::ServerConfig{*quic::ServerTlsConfig::create(cert().chain_der, cert().key_der()), transport},
            {asio::ip::make_address("127.0.0.1"), 0})),
        client_ep_(*quic::QuicEndpoint::client(loop.executor())),
        client_cfg_{*quic::ClientTlsConfig::with_verifier(std::make_shared<PinnedVerifier>(cert().sha256())),
                    transport} {}

  // Closes every connection made and waits until each is closed, so that no
  // task is left suspended on an open connection when the loop stops (such a
  // task and the connection would keep each other alive).
  ~Pair() {
    loop_.run([conns = conns_]() -> asio::awaitable<void> {
      for (auto c : conns) {
        c.close(0, {});
        auto closed = c.closed();
        co_await std::move(closed);
      }
    }());
  }

  // Both QUIC connections, no exchange yet.
  asio::awaitable<std::pair<quic::QuicConnection, quic::QuicConnection>> connect_quic() {
    using namespace asio::experimental::awaitable_operators;
    auto connecting = client_ep_.connect(client_cfg_, server_ep_.local_address(), "localhost");
    if (!connecting) throw std::runtime_error("connect refused: " + connecting.error().text());
    auto both = (connecting->handshake() && accept_one(server_ep_));
    auto [client, server] = co_await std::move(both);
    if (!client) throw std::runtime_error("client handshake: " + client.error().text());
    if (!server) throw std::runtime_error("server handshake: " + server.error().text());
    {
      std::lock_guard lock(mutex_);
      conns_.push_back(*client);
      conns_.push_back(*server);
    }
    co_return std::pair{std::move(*client), std::move(*server)};
  }

  // Connections with the SETTINGS and CONNECT exchanges done on both sides.
  asio::awaitable<Ends> connect() {
    using namespace asio::experimental::awaitable_operators;
    auto [client, server] = co_await connect_quic();
    auto both = (client_side(client) && server_side(server));
    auto [c, s] = co_await std::move(both);
    co_return Ends{std::move(c), std::move(s)};
  }

 private:
  static asio::awaitable<Result<quic::QuicConnection, quic::ConnectionError>> accept_one(quic::QuicEndpoint ep) {
    auto incoming = co_await ep.accept();
    if (!incoming) co_return Err(quic::ConnectionError::locally_closed());
    co_return co_await incoming->accept();
  }

  // Our control stream with our SETTINGS, and the peer's control stream read.
  static asio::awaitable<ControlStreams> settings(quic::QuicConnection conn) {
    codec::Settings ours;
    ours.enable_webtransport(1);
    Bytes preamble;
    ours.encode(preamble);
    auto open = conn.open_uni();
    quic::QuicSendStream send = must(co_await std::move(open), "open control stream");
    auto write = send.write_all(shared(std::move(preamble)));
    must(co_await std::move(write), "write SETTINGS");
    auto accept = conn.accept_uni();
    quic::QuicRecvStream recv = must(co_await std::move(accept), "accept control stream");
    auto read = codec::Settings::read(recv);
    must(co_await std::move(read), "read SETTINGS");
    co_return ControlStreams{std::move(send), std::move(recv)};
  }

  static asio::awaitable<Handshaken> client_side(quic::QuicConnection conn) {
    ControlStreams control = co_await settings(conn);
    auto open = conn.open_bi();
    auto [send, recv] = must(co_await std::move(open), "open CONNECT stream");
    codec::ConnectRequest request(*url::Url::parse("https://localhost/session"));
    Bytes frame;
    must(request.encode(frame), "encode request");
    auto write = send.write_all(shared(std::move(frame)));
    must(co_await std::move(write), "write request");
    auto read = codec::read_headers_frame(recv);
    Bytes payload = must(co_await std::move(read), "read response");
    codec::ConnectResponse response = must(codec::ConnectResponse::decode_headers(payload), "decode response");
    co_return Handshaken{conn, std::move(control), ConnectStream{std::move(request), std::move(response), send, recv}};
  }

  static asio::awaitable<Handshaken> server_side(quic::QuicConnection conn) {
    ControlStreams control = co_await settings(conn);
    auto accept = conn.accept_bi();
    auto [send, recv] = must(co_await std::move(accept), "accept CONNECT stream");
    auto read = codec::ConnectRequest::read(recv);
    codec::ConnectRequest request = must(co_await std::move(read), "read request");
    codec::ConnectResponse response{*http::StatusCode::from(200), std::nullopt};
    auto write = response.write(send);
    must(co_await std::move(write), "write response");
    co_return Handshaken{conn, std::move(control), ConnectStream{std::move(request), std::move(response), send, recv}};
  }

  Loop& loop_;
  quic::QuicEndpoint server_ep_;
  quic::QuicEndpoint client_ep_;
  quic::ClientConfig client_cfg_;
  std::mutex mutex_;
  std::vector<quic::QuicConnection> conns_;  // every connection made, closed by the destructor
};

// Reads a session receive stream to its end.
inline asio::awaitable<Result<std::string, ReadError>> read_all(RecvStream& recv) {
  std::string out;
  for (;;) {
    auto read = recv.read_chunk(65536);
    auto r = co_await std::move(read);
    if (!r) co_return Err(std::move(r).error());
    if (!*r) co_return out;
    out += text((*r)->bytes);
  }
}

}  // namespace wt::session::test
