#include "endpoint/server.h"

#include <gtest/gtest.h>

#include <exception>
#include <future>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>

#include "endpoint/client.h"
#include "log/capture_sink.h"
#include "drop_relay.h"
#include "loopback.h"

namespace wt::endpoint {
namespace {

using namespace asio::experimental::awaitable_operators;
using test::bytes;
using test::cat;
using test::frame;

Server make_server(test::Loop& loop) {
  auto server = ServerBuilder()
                    .with_address(test::loopback())
                    .with_certificate(loop.executor(), test::server_cert().chain_der, test::server_cert().key_der());
  EXPECT_TRUE(server) << server.error().text();
  return std::move(*server);
}

Client make_client(test::Loop& loop) {
  auto client = ClientBuilder().with_server_certificate_hashes(loop.executor(), {test::server_cert().sha256()});
  EXPECT_TRUE(client) << client.error().text();
  return std::move(*client);
}

struct EndToEnd : ::testing::Test {
  test::Loop loop;
  log::ScopedCapture capture;
  Server server = make_server(loop);
  Client client = make_client(loop);

  std::string url(std::string_view path) const { return test::url_of(server.local_address(), path); }

  // The server accepts one request, checks its URL and answers ok; the client
  // connects to `path`. Returns the client's outcome.
  asio::awaitable<std::string> serve_one(std::string path) {
    auto serve = [&]() -> asio::awaitable<std::string> {
      auto request = co_await server.accept();
      if (!request) co_return "server stopped";
      if (request->url().href() != url(path)) co_return "served " + request->url().href();
      auto session = co_await std::move(*request).ok();
      if (!session) co_return session.error().text();
      co_await session->closed();  // the client closes
      co_return std::string();
    };
    auto connect = [&]() -> asio::awaitable<std::string> {
      auto session = co_await client.connect(test::request_for(url(path)));
      if (!session) co_return session.error().text();
      EXPECT_EQ(session->status(), 200);
      EXPECT_EQ(session->protocol(), std::nullopt);
      co_await test::end(*session);
      co_return std::string();
    };
    auto [served, connected] = co_await (serve() && connect());
    EXPECT_EQ(served, "");
    co_return connected;
  }
};

TEST_F(EndToEnd, RequestOkGivesSessionsOnBothSides) {
  EXPECT_EQ(loop.run(serve_one("/chat?room=1")), "");
  EXPECT_EQ(loop.run(serve_one("/second")), "");  // the server goes on accepting
  EXPECT_EQ(capture->count(log::Level::debug, "received CONNECT request"), 2u);
}

struct Refusal {
  const char* name;
  std::uint16_t status;
  const char* client_sees;
};

class Reject : public EndToEnd, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Reject, ClientSeesStatus) {
  const Refusal& r = GetParam();
  auto [server_text, client_text] = loop.run([&]() -> asio::awaitable<std::pair<std::string, std::string>> {
    auto serve = [&]() -> asio::awaitable<std::string> {
      auto request = co_await server.accept();
      if (!request) co_return "server stopped";
      auto rejected = co_await std::move(*request).reject(*http::StatusCode::from(r.status));
      co_return rejected ? std::string() : rejected.error().text();
    };
    auto connect = [&]() -> asio::awaitable<std::string> {
      auto session = co_await client.connect(test::request_for(url("/x")));
      co_return session ? std::string("connected") : session.error().text();
    };
    auto [s, c] = co_await (serve() && connect());
    co_return std::pair{s, c};
  }());
  EXPECT_EQ(server_text, "");
  EXPECT_EQ(client_text, r.client_sees);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reject,
    ::testing::Values(Refusal{"NotFound", 404, "failed to exchange h3 connect: http error status: 404 Not Found"},
                      Refusal{"Forbidden", 403, "failed to exchange h3 connect: http error status: 403 Forbidden"},
                      Refusal{"Unregistered", 599, "failed to exchange h3 connect: http error status: 599 <unknown status code>"}),
    [](const auto& info) { return std::string(info.param.name); });

// A raw client: QUIC only, then whatever bytes a case writes.
struct RawClient {
  const char* name;
  // Unidirectional streams to open, in order, each with its bytes.
  std::vector<Bytes> uni;
  // The first bidirectional stream's bytes; empty: no bidirectional stream.
  Bytes bi;
  // The handshake is expected to fail (and so to close the connection).
  bool fails;
  // The application close the server sends when it drops the client.
  std::uint64_t close_code = 0;
  const char* close_reason = "";
};

asio::awaitable<quic::QuicConnection> raw_connect(quic::QuicEndpoint& ep, asio::ip::udp::endpoint server) {
  auto connecting = ep.connect(test::raw_client_config(), server, "127.0.0.1");
  EXPECT_TRUE(connecting);
  auto conn = co_await connecting->handshake();
  EXPECT_TRUE(conn) << conn.error().text();
  co_return std::move(*conn);
}

asio::awaitable<void> play(quic::QuicConnection& conn, const RawClient& c, std::vector<quic::QuicSendStream>& keep) {
  for (const auto& u : c.uni) {
    auto s = co_await conn.open_uni();
    EXPECT_TRUE(s);
    EXPECT_TRUE(co_await s->write_all(test::shared(u)));
    keep.push_back(*s);
  }
  if (!c.bi.empty()) {
    auto s = co_await conn.open_bi();
    EXPECT_TRUE(s);
    EXPECT_TRUE(co_await s->first.write_all(test::shared(c.bi)));
    keep.push_back(s->first);
  }
}

class BadClient : public EndToEnd, public ::testing::WithParamInterface<RawClient> {};

// The raw client's handshake runs while the server's accept waits; when it
// fails, the server drops it (its connection closes) and without a word serves
// the well-behaved client that connects afterwards.
TEST_P(BadClient, IsDroppedAndOthersAreServed) {
  const RawClient& c = GetParam();
  auto raw_ep = *quic::QuicEndpoint::client(loop.executor());
  auto outcome = loop.run([&]() -> asio::awaitable<std::string> {
    auto raw = co_await raw_connect(raw_ep, server.local_address());
    std::vector<quic::QuicSendStream> keep;
    co_await play(raw, c, keep);
    auto serve = [&]() -> asio::awaitable<std::string> {
      auto request = co_await server.accept();
      if (!request) co_return "server stopped";
      const std::string href = request->url().href();
      auto session = co_await std::move(*request).ok();
      if (!session) co_return session.error().text();
      co_await session->closed();
      co_return href;
    };
    auto connect_after_drop = [&]() -> asio::awaitable<std::string> {
      auto closed = co_await raw.closed();
      EXPECT_EQ(closed.kind, quic::ConnectionError::Kind::ApplicationClosed) << closed.text();
      EXPECT_EQ(closed.code, c.close_code);
      EXPECT_EQ(closed.reason, c.close_reason);
      // Dropped without a word.
      for (const auto& r : capture->records()) EXPECT_LT(r.level, log::Level::warn) << r.message;
      auto session = co_await client.connect(test::request_for(url("/good")));
      if (!session) co_return session.error().text();
      co_await test::end(*session);
      co_return std::string();
    };
    auto [served, connected] = co_await (serve() && connect_after_drop());
    EXPECT_EQ(connected, "");
    co_return served;
  }());
  EXPECT_EQ(outcome, url("/good"));
}

// The SETTINGS frame of the preamble, without the stream type.
Bytes settings_frame() {
  Bytes p = test::webtransport_preamble();
  return Bytes(p.begin() + 1, p.end());
}

Bytes big_headers() { return frame(0x01, Bytes(16385, 0)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, BadClient,
    ::testing::Values(
        // Closed with H3_SETTINGS_ERROR and a reason, not a bare code 0.
        RawClient{"NoWebTransportInSettings", {cat(bytes({0x00}), frame(0x04, bytes({0x33, 1})))}, {}, true,
                  kH3SettingsError, "SETTINGS do not enable WebTransport"},
        RawClient{"NoWebTransportRequestAlready",
                  {cat(bytes({0x00}), frame(0x04, bytes({0x33, 1})))},
                  test::connect_frame("https://127.0.0.1/early"),
                  true,
                  kH3SettingsError,
                  "SETTINGS do not enable WebTransport"},
        RawClient{"MalformedSettings", {cat(bytes({0x00}), frame(0x04, bytes({0x33})))}, {}, true},
        RawClient{"QpackEncoderStreamFirst", {bytes({0x02}), test::webtransport_preamble()}, {}, true},
        RawClient{"SettingsTooLarge", {bytes({0x00, 0x04, 70000})}, {}, true},
        RawClient{"HeadersOverLimit", {test::webtransport_preamble()}, big_headers(), true},
        RawClient{"DataBeforeHeaders", {test::webtransport_preamble()},
                  cat(frame(0x00, Bytes(8, 0)), test::connect_frame("https://127.0.0.1/bad")), true},
        RawClient{"NotConnect", {test::webtransport_preamble()}, frame(0x01, Bytes{0, 0, 0xd1, 0xd7}), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Clients that the server accepts although they are not this system's client.
class OddClient : public EndToEnd, public ::testing::WithParamInterface<RawClient> {};

TEST_P(OddClient, IsServed) {
  const RawClient& c = GetParam();
  auto raw_ep = *quic::QuicEndpoint::client(loop.executor());
  auto outcome = loop.run([&]() -> asio::awaitable<std::string> {
    auto raw = co_await raw_connect(raw_ep, server.local_address());
    std::vector<quic::QuicSendStream> keep;
    co_await play(raw, c, keep);
    auto request = co_await server.accept();
    if (!request) co_return "server stopped";
    co_return request->url().href();
  }());
  EXPECT_EQ(outcome, "https://127.0.0.1/odd");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddClient,
    ::testing::Values(
        RawClient{"GreaseEverywhere",
                  {cat(cat(bytes({0x00}), frame(0x21 + 31, Bytes(100, 7))), settings_frame())},
                  cat(frame(0x21 + 62, Bytes(9000, 1)), test::connect_frame("https://127.0.0.1/odd")),
                  false},
        // The QPACK streams come after the control stream; they are not the exchange's concern.
        RawClient{"QpackStreamsAfterControl",
                  {test::webtransport_preamble(), bytes({0x02}), bytes({0x03})},
                  test::connect_frame("https://127.0.0.1/odd"),
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, SilentClientDoesNotBlockOthers) {
  auto raw_ep = *quic::QuicEndpoint::client(loop.executor());
  auto outcome = loop.run([&]() -> asio::awaitable<std::string> {
    // Connected at the QUIC level, then silent: its handshake stays pending.
    auto silent = co_await raw_connect(raw_ep, server.local_address());
    auto first = co_await serve_one("/one");
    auto second = co_await serve_one("/two");
    // Releasing the server abandons the pending handshake: its connection closes.
    { Server gone = std::move(server); }
    auto closed = co_await silent.closed();
    EXPECT_EQ(closed.kind, quic::ConnectionError::Kind::ApplicationClosed) << closed.text();
    co_return first + second;
  }());
  EXPECT_EQ(outcome, "");
}

// The first accept call is abandoned once the raw client's QUIC handshake is
// done; the client then sends its SETTINGS and CONNECT while no accept waits.
// The next accept call picks the handshake up where it was.
TEST_F(EndToEnd, AbandonedAcceptLosesNothing) {
  auto raw_ep = *quic::QuicEndpoint::client(loop.executor());
  auto href = loop.run([&]() -> asio::awaitable<std::string> {
    auto connecting = raw_ep.connect(test::raw_client_config(), server.local_address(), "127.0.0.1");
    EXPECT_TRUE(connecting);
    auto first = co_await (server.accept() || connecting->handshake());
    if (first.index() != 1) co_return "accept returned first";
    auto conn = std::get<1>(std::move(first));
    if (!conn) co_return conn.error().text();
    RawClient late{"late", {test::webtransport_preamble()}, test::connect_frame("https://127.0.0.1/late"), false};
    std::vector<quic::QuicSendStream> keep;
    co_await play(*conn, late, keep);
    auto request = co_await server.accept();
    co_return request ? request->url().href() : std::string("server stopped");
  }());
  EXPECT_EQ(href, "https://127.0.0.1/late");
}

// An accept call cancelled by its caller while it waits ends with none, not
// with an exception.
TEST_F(EndToEnd, CancelledAcceptThrowsNothing) {
  auto strand = asio::make_strand(loop.executor());
  std::promise<std::pair<std::exception_ptr, bool>> outcome;
  asio::cancellation_signal cancel;
  auto accept = [&]() -> asio::awaitable<bool> {
    auto request = co_await server.accept();
    co_return request.has_value();
  };
  asio::post(strand, [&] {
    asio::co_spawn(strand, accept(), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, bool got) {
                     outcome.set_value({e, got});
                   }));
    // Queued behind the call's start on the strand: it runs once the call waits.
    asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  });
  auto [thrown, got] = outcome.get_future().get();
  EXPECT_FALSE(thrown);
  EXPECT_FALSE(got);
  EXPECT_EQ(loop.run(serve_one("/after")), "");  // the server goes on accepting
}

// A refusal closes the connection before it lets go of the control streams:
// the client sees neither its own control stream stopped nor the server's
// finished while the connection lives (a browser would close the connection
// with H3_CLOSED_CRITICAL_STREAM instead of reporting the refusal).
TEST_F(EndToEnd, RejectClosesBeforeReleasingControlStreams) {
  auto raw_ep = *quic::QuicEndpoint::client(loop.executor());
  loop.run([&]() -> asio::awaitable<void> {
    auto raw = co_await raw_connect(raw_ep, server.local_address());
    auto control = co_await raw.open_uni();
    EXPECT_TRUE(co_await control->write_all(test::shared(test::webtransport_preamble())));
    auto request_stream = co_await raw.open_bi();  // both halves kept: the answer can be read
    // Both watches wait from before the refusal: a STOP_SENDING on our control
    // stream, or the end of the server's, would end them with that. So the
    // request that draws the refusal is sent only once they have started.
    auto ours = [&]() -> asio::awaitable<std::string> {
      auto stopped = control->stopped();
      auto r = co_await std::move(stopped);
      if (r) co_return "stopped with " + std::to_string(r->value_or(0));
      co_return r.error().text();
    };
    auto theirs = [&]() -> asio::awaitable<std::string> {
      auto accept = raw.accept_uni();
      auto stream = co_await std::move(accept);
      if (!stream) co_return "accept: " + stream.error().text();
      auto read = codec::Settings::read(*stream);
      if (!co_await std::move(read)) co_return "no SETTINGS";
      auto rest = stream->read_chunk(100);
      auto end = co_await std::move(rest);
      if (end) co_return *end ? "more bytes" : "finished";
      co_return end.error().text();
    };
    auto refuse = [&]() -> asio::awaitable<std::string> {
      auto sent = request_stream->first.write_all(test::shared(test::connect_frame("https://127.0.0.1/no")));
      EXPECT_TRUE(co_await std::move(sent));
      auto request = co_await server.accept();
      if (!request) co_return "server stopped";
      auto rejected = co_await std::move(*request).reject(*http::StatusCode::from(404));
      co_return rejected ? std::string() : rejected.error().text();
    };
    auto all = (ours() && theirs() && refuse());
    auto [our_end, their_end, refused] = co_await std::move(all);
    EXPECT_EQ(refused, "");
    EXPECT_EQ(our_end, "connection lost");
    EXPECT_EQ(their_end, "connection lost");
  }());
}

// A refusal's answer is acknowledged before the connection closes: with the
// packet that carries it lost, the server sends it again and closes only once
// the client has it. (Closing at once, the close would reach the client alone.)
TEST_F(EndToEnd, RejectWaitsUntilTheAnswerIsAcknowledged) {
  auto relay = test::DropRelay::start(loop.executor(), server.local_address());
  auto raw_ep = *quic::QuicEndpoint::client(loop.executor());
  struct Seen {
    std::string refused, status, why, end;
    quic::ConnectionError closed;
  };
  const Seen seen = loop.run([&]() -> asio::awaitable<Seen> {
    auto raw = co_await raw_connect(raw_ep, relay->address());
    auto control = co_await raw.open_uni();
    EXPECT_TRUE(co_await control->write_all(test::shared(test::webtransport_preamble())));
    auto stream = co_await raw.open_bi();
    EXPECT_TRUE(co_await stream->first.write_all(test::shared(test::connect_frame("https://127.0.0.1/no"))));
    auto request = co_await server.accept();
    Seen out;
    if (!request) {
      out.refused = "server stopped";
      co_return out;
    }
    // The answer is a HEADERS frame of some 40 bytes, in a packet of about 80;
    // packets of ACKs alone or of the close are smaller, path MTU probes larger.
    relay->drop_next_to_client(60, 400);
    auto refuse = [&]() -> asio::awaitable<void> {
      codec::ConnectResponse response{*http::StatusCode::from(404), std::nullopt};
      response.headers.append(*http::HeaderName::parse("x-why"), *http::HeaderValue::parse("gone"));
      auto rejected = co_await std::move(*request).reject(std::move(response));
      if (!rejected) out.refused = rejected.error().text();
    };
    auto read = [&]() -> asio::awaitable<void> {
      auto payload = co_await codec::read_headers_frame(stream->second);
      if (!payload) {
        out.status = "no answer: " + payload.error().text();
        co_return;
      }
      Cursor in(*payload);
      auto lines = codec::decode_field_lines(in);
      out.status = lines && !lines->empty() ? lines->front().second : "not a field section";
      if (lines && !lines->empty()) out.why = lines->back().first + ": " + lines->back().second;
      auto rest = co_await stream->second.read_chunk(100);
      out.end = rest ? (*rest ? "more bytes" : "finished") : rest.error().text();
    };
    co_await (refuse() && read());
    out.closed = co_await raw.closed();
    co_return out;
  }());
  relay->stop();
  EXPECT_EQ(seen.refused, "");
  EXPECT_EQ(seen.status, "404");
  EXPECT_EQ(seen.why, "x-why: gone");  // a refusal's own fields travel with it
  EXPECT_EQ(seen.end, "finished");
  EXPECT_EQ(seen.closed.kind, quic::ConnectionError::Kind::ApplicationClosed) << seen.closed.text();
  EXPECT_EQ(seen.closed.code, kH3NoError);
  EXPECT_EQ(relay->dropped(), 1u);
}

TEST(ServerBuilderErrors, AddressInUse) {
  test::Loop loop;
  auto first = make_server(loop);
  auto second = ServerBuilder()
                    .with_address(first.local_address())
                    .with_certificate(loop.executor(), test::server_cert().chain_der, test::server_cert().key_der());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ServerError::Kind::Io);
  EXPECT_EQ(second.error().text(), "io error: " + std::make_error_code(std::errc::address_in_use).message());
}

TEST(ServerBuilderErrors, KeyOfAnotherCertificate) {
  test::Loop loop;
  auto other = wt::test::generate_key(wt::test::KeyType::EcdsaP256);
  auto server = ServerBuilder()
                    .with_address(test::loopback())
                    .with_certificate(loop.executor(), test::server_cert().chain_der, other.der);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().kind(), ServerError::Kind::Tls);
  EXPECT_EQ(server.error().text().rfind("GnuTLS error: ", 0), 0u) << server.error().text();
}

TEST(ServerErrorText, HidesWhatItCarries) {
  EXPECT_EQ(ServerError::settings(SettingsError::webtransport_unsupported()).text(), "failed to exchange h3 settings");
  EXPECT_EQ(ServerError::connect(ConnectError::protocol_mismatch("x")).text(), "failed to exchange h3 connect");
  EXPECT_EQ(ServerError::connection(quic::ConnectionError::of(quic::ConnectionError::Kind::TimedOut)).text(),
            "connection error");
  EXPECT_EQ(ServerError::unexpected_end().text(), "unexpected end of stream");
}

}  // namespace
}  // namespace wt::endpoint
