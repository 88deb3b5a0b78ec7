// browser_interop_server: a WebTransport server for interop runs against a
// browser. It makes an ECDSA P-256 certificate valid for 10 days, listens on
// 127.0.0.1 and writes one JSON object per line to standard output:
//
//   {"event":"listening","port":4433,"hash":"<hex SHA-256 of the certificate>"}
//   {"event":"session","url":"https://127.0.0.1:4433/x"}
//   {"event":"rejected","url":"https://127.0.0.1:4433/reject"}
//   {"event":"uni","url":...,"size":5}
//   {"event":"closed","url":...,"error":"...","code":7,"reason":"bye"}   (code/reason when the
//                                                                        session was closed with them)
//
// Every session echoes datagrams and the browser's unidirectional streams
// (each one answered on a new unidirectional stream), and serves the commands of
// command.h on the browser's bidirectional streams. Path /reject is refused
// with 404; path /drop is accepted and every handle of its session released at
// once. When its standard input ends, the process closes every open session
// (code 0, reason "server shutting down"), waits for their connections to close
// (2 s at most) and exits.
//
//   browser_interop_server [--port N] [--verbose]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "endpoint/server.h"
#include "log/sink.h"
#include "log/stderr_sink.h"
#include "runtime/runtime.h"
#include "session/session.h"
#include "support/certs.h"

namespace wt::browser {
namespace {

using session::RecvStream;
using session::SendStream;
using session::Session;

// The largest browser unidirectional stream the server buffers.
constexpr std::size_t kMaxUniStream = 16u << 20;
constexpr std::size_t kReadChunk = 64 * 1024;

void emit(const nlohmann::json& event) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << event.dump() << '\n' << std::flush;
}

std::string hex(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The sessions still open, so that shutting down closes each one.
class Sessions {
 public:
  void add(const Session& session) {
    std::lock_guard lock(mutex_);
    sessions_.push_back(session);
  }
  void remove(const Session& session) {
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [&](const Session& s) { return s.session_id() == session.session_id() &&
                                                            s.request().url == session.request().url; });
  }
  std::vector<Session> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(sessions_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Session> sessions_;
};

Sessions& open_sessions() {
  static Sessions sessions;
  return sessions;
}

// Reads the command line at the start of a stream. Returns the line and the
// bytes read past it; none when the stream ends, fails or the line is too long.
asio::awaitable<std::optional<std::pair<std::string, Bytes>>> read_line(RecvStream& recv) {
  std::string line;
  while (line.size() <= kMaxCommandLine) {
    auto op = recv.read_chunk(kMaxCommandLine);
    auto chunk = co_await std::move(op);
    if (!chunk || !*chunk) co_return std::nullopt;
    const auto& bytes = (*chunk)->bytes;
    line.append(bytes.begin(), bytes.end());
    if (auto newline = line.find('\n'); newline != std::string::npos) {
      Bytes rest(line.begin() + static_cast<std::ptrdiff_t>(newline) + 1, line.end());
      line.resize(newline);
      co_return std::make_pair(std::move(line), std::move(rest));
    }
  }
  co_return std::nullopt;
}

// Writes `first`, then every byte `recv` delivers, then finishes `send`.
asio::awaitable<void> echo(SendStream send, RecvStream recv, Bytes first) {
  if (!first.empty()) {
    auto op = send.write_all(std::move(first));
    if (!co_await std::move(op)) co_return;
  }
  for (;;) {
    auto op = recv.read_chunk(kReadChunk);
    auto chunk = co_await std::move(op);
    if (!chunk) co_return;
    if (!*chunk) break;
    auto write = send.write_all(std::move((*chunk)->bytes));
    if (!co_await std::move(write)) co_return;
  }
  (void)send.finish();
}

asio::awaitable<void> write_and_finish(SendStream send, std::string text) {
  auto op = send.write_all(to_bytes(text));
  if (co_await std::move(op)) (void)send.finish();
}

asio::awaitable<void> open_uni_with(Session session, std::string text) {
  auto op = session.open_uni();
  auto send = co_await std::move(op);
  if (!send) co_return;
  auto write = write_and_finish(std::move(*send), std::move(text));
  co_await std::move(write);
}

asio::awaitable<void> serve_command(Session session, SendStream send, RecvStream recv, Command command,
                                    Bytes rest) {
  using Kind = Command::Kind;
  switch (command.kind) {
    case Kind::Echo: {
      auto op = echo(std::move(send), std::move(recv), std::move(rest));
      co_await std::move(op);
      break;
    }
    case Kind::Url: {
      // Read to the end first: releasing the receiving half earlier would send
      // STOP_SENDING, which fails the page's close() of its finished side.
      for (;;) {
        auto read = recv.read_chunk(kReadChunk);
        auto chunk = co_await std::move(read);
        if (!chunk || !*chunk) break;
      }
      auto op = write_and_finish(std::move(send), session.request().url.href());
      co_await std::move(op);
      break;
    }
    case Kind::OpenBi: {
      auto open = session.open_bi();
      auto pair = co_await std::move(open);
      if (!pair) co_return;
      auto op = echo(std::move(pair->first), std::move(pair->second), to_bytes(command.text));
      auto reply = write_and_finish(std::move(send), "ok");
      co_await std::move(reply);
      co_await std::move(op);
      break;
    }
    case Kind::OpenUni: {
      auto op = open_uni_with(session, command.text);
      co_await std::move(op);
      auto reply = write_and_finish(std::move(send), "ok");
      co_await std::move(reply);
      break;
    }
    case Kind::Reset:
      (void)send.reset(command.code);
      break;
    case Kind::Stop: {
      (void)recv.stop(command.code);
      auto reply = write_and_finish(std::move(send), "ok");
      co_await std::move(reply);
      break;
    }
    case Kind::ExpectReset: {
      auto ready = send.write_all(to_bytes("ready\n"));
      if (!co_await std::move(ready)) co_return;
      std::string outcome;
      for (;;) {
        auto op = recv.read_chunk(kReadChunk);
        auto chunk = co_await std::move(op);
        if (!chunk) {
          const auto& e = chunk.error();
          outcome = e.kind() == session::ReadError::Kind::Reset ? "reset " + std::to_string(e.code())
                                                                : "error " + e.text();
          break;
        }
        if (!*chunk) {
          outcome = "finished";
          break;
        }
      }
      auto reply = write_and_finish(std::move(send), outcome + "\n");
      co_await std::move(reply);
      break;
    }
    case Kind::ExpectStop: {
      auto ready = send.write_all(to_bytes("ready\n"));
      if (!co_await std::move(ready)) co_return;
      auto op = send.stopped();
      auto stopped = co_await std::move(op);
      std::string outcome = !stopped  ? "error " + stopped.error().text()
                            : *stopped ? "stopped " + std::to_string(**stopped)
                                       : "not stopped";
      auto report = open_uni_with(session, outcome);
      co_await std::move(report);
      break;
    }
    case Kind::Close: {
      session.close(command.code, to_bytes(command.text));
      // Keeps the command stream until the connection is gone, so that the
      // page sees the session close alone, without a stream reset beside it.
      auto closed = session.closed();
      co_await std::move(closed);
      break;
    }
  }
}

asio::awaitable<void> serve_bi(Session session, SendStream send, RecvStream recv) {
  auto op = read_line(recv);
  auto line = co_await std::move(op);
  if (!line) co_return;
  auto command = parse_command(line->first);
  if (!command) {
    (void)send.reset(1);
    co_return;
  }
  auto serve = serve_command(std::move(session), std::move(send), std::move(recv), std::move(*command),
                             std::move(line->second));
  co_await std::move(serve);
}

asio::awaitable<void> serve_uni(Session session, RecvStream recv) {
  Bytes all;
  for (;;) {
    auto op = recv.read_chunk(kReadChunk);
    auto chunk = co_await std::move(op);
    if (!chunk) co_return;
    if (!*chunk) break;
    if (all.size() + (*chunk)->bytes.size() > kMaxUniStream) co_return;
    all.insert(all.end(), (*chunk)->bytes.begin(), (*chunk)->bytes.end());
  }
  emit({{"event", "uni"}, {"url", session.request().url.href()}, {"size", all.size()}});
  auto open = session.open_uni();
  auto send = co_await std::move(open);
  if (!send) co_return;
  auto write = send->write_all(std::move(all));
  if (co_await std::move(write)) (void)send->finish();
}

asio::awaitable<void> accept_bi_loop(Session session) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto op = session.accept_bi();
    auto pair = co_await std::move(op);
    if (!pair) co_return;
    runtime::spawn(executor, serve_bi(session, std::move(pair->first), std::move(pair->second)));
  }
}

asio::awaitable<void> accept_uni_loop(Session session) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto op = session.accept_uni();
    auto recv = co_await std::move(op);
    if (!recv) co_return;
    runtime::spawn(executor, serve_uni(session, std::move(*recv)));
  }
}

asio::awaitable<void> datagram_loop(Session session) {
  for (;;) {
    auto op = session.read_datagram();
    auto datagram = co_await std::move(op);
    if (!datagram) co_return;
    (void)session.send_datagram(*datagram);
  }
}

asio::awaitable<void> report_closed(Session session) {
  auto op = session.closed();
  auto error = co_await std::move(op);
  nlohmann::json event{{"event", "closed"}, {"url", session.request().url.href()}, {"error", error.text()}};
  if (const auto* wt = error.webtransport(); wt && wt->kind() == session::WebTransportError::Kind::Closed) {
    event["code"] = wt->code();
    event["reason"] = wt->reason();
  }
  open_sessions().remove(session);
  emit(event);
}

// Closes every open session and waits until each connection is closed.
asio::awaitable<void> shut_down(std::shared_ptr<std::promise<void>> done) {
  auto sessions = open_sessions().take();
  for (const auto& s : sessions) s.close(0, to_bytes("server shutting down"));
  for (const auto& s : sessions) {
    auto op = s.closed();
    co_await std::move(op);
  }
  done->set_value();
}

asio::awaitable<void> serve_request(endpoint::Request request) {
  const std::string href = request.url().href();
  if (request.url().path() == "/reject") {
    auto op = std::move(request).reject(*http::StatusCode::from(404));
    co_await std::move(op);
    emit({{"event", "rejected"}, {"url", href}});
    co_return;
  }
  auto op = std::move(request).ok();
  auto session = co_await std::move(op);
  if (!session) {
    emit({{"event", "error"}, {"url", href}, {"error", session.error().text()}});
    co_return;
  }
  emit({{"event", "session"}, {"url", href}});
  // Path /drop: the server keeps no handle, which ends the session.
  if (session->request().url.path() == "/drop") co_return;
  open_sessions().add(*session);
  auto executor = co_await asio::this_coro::executor;
  runtime::spawn(executor, report_closed(*session));
  runtime::spawn(executor, datagram_loop(*session));
  runtime::spawn(executor, accept_uni_loop(*session));
  runtime::spawn(executor, accept_bi_loop(*session));
}

asio::awaitable<void> accept_loop(endpoint::Server server) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto op = server.accept();
    auto request = co_await std::move(op);
    if (!request) co_return;
    runtime::spawn(executor, serve_request(std::move(*request)));
  }
}

int run(std::uint16_t port) {
  auto cert = test::self_signed(test::CertOptions().dns({"localhost"}).ip({"127.0.0.1"}));
  auto rt = runtime::current();
  runtime::Executor executor = rt.executor();
  auto server = endpoint::ServerBuilder()
                    .with_address({asio::ip::make_address("127.0.0.1"), port})
                    .with_certificate(executor, cert.chain_der, cert.key_der());
  if (!server) {
    std::cerr << "cannot start the server: " << server.error().text() << '\n';
    return 1;
  }
  emit({{"event", "listening"}, {"port", server->local_address().port()}, {"hash", hex(cert.sha256())}});
  runtime::spawn(executor, accept_loop(std::move(*server)));
  // Runs until standard input ends, so the process never outlives its parent's pipe.
  std::string discard;
  while (std::getline(std::cin, discard)) {
  }
  auto done = std::make_shared<std::promise<void>>();
  auto closed = done->get_future();
  runtime::spawn(executor, shut_down(done));
  closed.wait_for(std::chrono::seconds(2));
  emit({{"event", "exit"}});
  std::_Exit(0);
}

}  // namespace
}  // namespace wt::browser

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--verbose") {
      wt::log::set_sink(std::make_shared<wt::log::StderrSink>(), wt::log::Level::trace);
    } else {
      std::cerr << "usage: browser_interop_server [--port N] [--verbose]\n";
      return 2;
    }
  }
  return wt::browser::run(port);
}
