/*
 * Runs the CONNECT exchange over a pair of connected QUIC endpoints and compares the outcome text
 * of one or both sides, and in most tests the debug messages logged, with what is expected.
 * ServerAnswer plays the real client against the real server. RawServer and RawClient replace one
 * side with prepared stream bytes, so that input the real peer would not send can reach the other.
 * These tests take their loop, connection pair and log capture from ConnectExchange, and an empty
 * outcome text stands for success. The last test builds errors directly and needs no connection.
 */
#include "endpoint/connect.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "codec/qpack.h"
#include "log/capture_sink.h"
#include "loopback.h"

namespace wt::endpoint {
namespace {

using namespace asio::experimental::awaitable_operators;
using test::bytes;
using test::cat;
using test::frame;

// The parse result is dereferenced unchecked, so the literal must stay a valid URL. ServerAnswer
// compares the href the server receives with the same string, so the two change together.
codec::ConnectRequest request(std::vector<std::string> protocols = {}) {
  codec::ConnectRequest r(*url::Url::parse("https://127.0.0.1:4433/chat?room=1"));
  r.with_protocols(protocols);
  return r;
}

// Pass only codes that from() accepts, as the result is dereferenced unchecked. A code need not be
// registered: 999 is used below.
http::StatusCode status(std::uint16_t code) { return *http::StatusCode::from(code); }

// A raw HEADERS frame holding `fields` as a QPACK field section.
Bytes headers_frame(std::initializer_list<std::pair<const char*, const char*>> fields) {
  codec::Headers h;
  // Nothing here checks which fields are given, so a test can build a response without :status or
  // a request that is a GET.
  for (auto [n, v] : fields) h.set(n, v);
  Bytes out;
  // ASSERT_TRUE would not compile here, since it returns without a value and this function returns
  // Bytes.
  EXPECT_TRUE(codec::encode_headers_frame(h, out));
  return out;
}

// The order of the members matters: pair is built from loop, so loop has to come first and is
// destroyed last. Googletest makes a new fixture for each test and parameter, so the message
// counts start afresh each time.
struct ConnectExchange : ::testing::Test {
  test::Loop loop;
  test::QuicPair pair{loop};
  log::ScopedCapture capture;
};

// How the server answers, and what the client reports.
struct Answer {
  const char* name;
  std::vector<std::string> offered;
  std::uint16_t status;
  // Sent in the response and expected back by the client. It has no effect when reject is set,
  // because reject() is given the status alone.
  std::optional<std::string> protocol;
  bool reject;
  const char* client_sees;  // error text, or "" for success
};

class ServerAnswer : public ConnectExchange, public ::testing::WithParamInterface<Answer> {};

TEST_P(ServerAnswer, ClientOutcome) {
  const Answer& a = GetParam();
  // The lambda is called within the expression that runs it, so the closure outlives the
  // coroutine. That matters because a coroutine lambda reaches its captures through the closure
  // and keeps no copy of them.
  auto [client_text, server_text] = loop.run([&]() -> asio::awaitable<std::pair<std::string, std::string>> {
    auto ends = co_await pair.connect();
    auto server = [&]() -> asio::awaitable<std::string> {
      auto connecting = co_await Connecting::accept(ends.server);
      if (!connecting) co_return connecting.error().text();
      EXPECT_EQ(connecting->request().url.href(), "https://127.0.0.1:4433/chat?room=1");
      EXPECT_EQ(connecting->request().protocols, a.offered);
      if (a.reject) {
        // Both reject() and respond() are called on an rvalue, so connecting counts as used up
        // after the one answer.
        auto r = co_await std::move(*connecting).reject(status(a.status));
        co_return r ? std::string() : r.error().text();
      }
      codec::ConnectResponse response{status(a.status), a.protocol};  // g++ 12: no temporary in co_await
      auto r = co_await std::move(*connecting).respond(std::move(response));
      co_return r ? std::string() : r.error().text();
    };
    auto client = [&]() -> asio::awaitable<std::string> {
      auto r = co_await Connected::open(ends.client, request(a.offered));
      // A rejected session leaves here with the status as its text, so the two checks below run
      // for accepted sessions only.
      if (!r) co_return r.error().text();
      EXPECT_EQ(r->response.status, status(a.status));
      EXPECT_EQ(r->response.protocol, a.protocol);
      co_return "";
    };
    // Both sides return their failures as text instead of throwing, so one side's error does not
    // cancel the other and both texts are collected.
    auto [c, s] = co_await (client() && server());
    co_return std::pair{c, s};
  }());
  EXPECT_EQ(client_text, a.client_sees);
  // Sending a rejection is a success for the server. With 404 the client reports "http error
  // status: 404 Not Found" while the server's text stays empty, as it does with 200.
  EXPECT_EQ(server_text, "");
  // The response is logged before it is judged.
  EXPECT_EQ(capture->count(log::Level::debug, "received CONNECT response"), 1u);
  // Client and server run in the same process and log to the same capture, so the messages of both
  // are counted here.
  EXPECT_EQ(capture->count(log::Level::debug, "sending CONNECT request"), 1u);
  EXPECT_EQ(capture->count(log::Level::debug, "received CONNECT request"), 1u);
  EXPECT_EQ(capture->count(log::Level::debug, "sending CONNECT response"), 1u);
}

// The name field becomes the end of the test's name, so googletest needs it unique within the
// suite and free of spaces and punctuation. The server may pick one of the offered protocols or
// none: both are successes for an offer of a and b.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerAnswer,
    ::testing::Values(
        Answer{"Ok", {}, 200, std::nullopt, false, ""},
        Answer{"OkWithOfferedProtocol", {"a", "b"}, 200, "b", false, ""},
        Answer{"OkWithoutProtocolToOffer", {"a", "b"}, 200, std::nullopt, false, ""},
        // Every 2xx establishes the session.
        Answer{"NoContent", {}, 204, std::nullopt, false, ""},
        Answer{"CreatedWithProtocol", {"a"}, 201, "a", false, ""},
        Answer{"RejectRedirect", {}, 301, std::nullopt, true, "http error status: 301 Moved Permanently"},
        Answer{"RejectNotFound", {}, 404, std::nullopt, true, "http error status: 404 Not Found"},
        Answer{"RejectUnregistered", {}, 999, std::nullopt, true, "http error status: 999 <unknown status code>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The server's own check cannot be bypassed by the protocol-mismatch cases, so
// a hand-made response plays the server there.
struct RawResponse {
  const char* name;
  std::vector<std::string> offered;
  // All that the peer writes before it finishes the stream. It need not be well formed, and an
  // empty value ends the stream without a single byte.
  Bytes stream;
  const char* client_sees;
};

class RawServer : public ConnectExchange, public ::testing::WithParamInterface<RawResponse> {};

TEST_P(RawServer, ClientOutcome) {
  const RawResponse& c = GetParam();
  auto text = loop.run([&]() -> asio::awaitable<std::string> {
    auto ends = co_await pair.connect();
    auto peer = [&]() -> asio::awaitable<void> {
      // The stream is accepted directly and the client's request is left unread, so the reply
      // depends on the parameter alone.
      auto bi = co_await ends.server.accept_bi();
      EXPECT_TRUE(bi);
      EXPECT_TRUE(co_await bi->first.write_all(test::shared(c.stream)));
      // The client learns from the end of the stream that no more will come. Without it, the case
      // that sends nothing would leave the client waiting.
      EXPECT_TRUE(bi->first.finish());
    };
    // peer() yields void, which && leaves out of its result, so r is the outcome of open() alone.
    auto r = co_await (Connected::open(ends.client, request(c.offered)) && peer());
    co_return r ? std::string() : r.error().text();
  }());
  EXPECT_EQ(text, c.client_sees);
}

// The escaped quotes belong to the field value, and the error prints the protocol without them. A
// frame of type 0x21 is skipped and the HEADERS after it still count, while a DATA frame, type
// 0x00, in the same place ends the exchange.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawServer,
    ::testing::Values(
        RawResponse{"ProtocolNotOffered", {"a", "b"}, headers_frame({{":status", "200"}, {"wt-protocol", "\"c\""}}),
                    "server returned protocol not in request: c"},
        RawResponse{"ProtocolWithoutOffer", {}, headers_frame({{":status", "200"}, {"wt-protocol", "\"c\""}}),
                    "server returned protocol not in request: c"},
        RawResponse{"GreaseBeforeHeaders", {}, cat(frame(0x21, Bytes(10, 1)), headers_frame({{":status", "200"}})), ""},
        RawResponse{"DataBeforeHeaders", {}, cat(frame(0x00, Bytes(3, 1)), headers_frame({{":status", "200"}})),
                    "protocol error: unexpected frame Frame(0)"},
        RawResponse{"MissingStatus", {}, headers_frame({{"x", "y"}}), "protocol error: expected 200, got: None"},
        RawResponse{"Nothing", {}, {}, "protocol error: unexpected end of input"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a raw client sends on its first bidirectional stream, and what the server reports.
struct RawRequest {
  const char* name;
  Bytes stream;
  const char* server_sees;
};

class RawClient : public ConnectExchange, public ::testing::WithParamInterface<RawRequest> {};

TEST_P(RawClient, ServerOutcome) {
  const RawRequest& c = GetParam();
  auto text = loop.run([&]() -> asio::awaitable<std::string> {
    auto ends = co_await pair.connect();
    auto bi = co_await ends.client.open_bi();
    EXPECT_TRUE(bi);
    // The write is awaited before the server starts to accept, so it has to complete with nobody
    // reading the stream yet.
    EXPECT_TRUE(co_await bi->first.write_all(test::shared(c.stream)));
    EXPECT_TRUE(bi->first.finish());
    auto r = co_await Connecting::accept(ends.server);
    co_return r ? std::string() : r.error().text();
  }());
  EXPECT_EQ(text, c.server_sees);
  // The client logs a response before judging it, but here a refused request must leave no such
  // message.
  EXPECT_EQ(capture->count(log::Level::debug, "received CONNECT request"), 0u);
}

Bytes oversized_headers() {
  // One byte more than 16 * 1024. The case expects the size error and not "qpack error", so the
  // length decides, whatever the zeros would decode to.
  Bytes payload(16385, 0);
  return frame(0x01, payload);
}

// In the CutOff case the bytes are frame type 1, length 40 and two bytes of payload, so the stream
// ends 38 bytes short.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawClient,
    ::testing::Values(
        RawRequest{"DataFrameFirst", cat(frame(0x00, Bytes(5, 0)), headers_frame({{":method", "CONNECT"}})),
                   "protocol error: unexpected frame Frame(0)"},
        RawRequest{"HeadersOverLimit", oversized_headers(), "protocol error: field section too large"},
        RawRequest{"NotQpack", frame(0x01, Bytes{0xff, 0xff, 0xff}), "protocol error: qpack error"},
        RawRequest{"PlainGet", headers_frame({{":method", "GET"}, {":scheme", "https"}, {":authority", "a"}, {":path", "/"}}),
                   "protocol error: expected connect, got: Some(GET)"},
        RawRequest{"CutOff", bytes({0x01, 40, 0, 0}), "protocol error: unexpected end of input"}),
    [](const auto& info) { return std::string(info.param.name); });

// Outside the coroutine: g++ 12 mishandles a braced list of strings inside one.
std::vector<std::string> offer_a() { return {"a"}; }

// The client offers a and the server tries to answer with z. The real respond() refuses with the
// same text that the client gives for such an answer in RawServer.
TEST_F(ConnectExchange, RespondWithUnofferedProtocolWritesNothing) {
  auto [client_text, server_text] = loop.run([&]() -> asio::awaitable<std::pair<std::string, std::string>> {
    auto ends = co_await pair.connect();
    auto server = [&]() -> asio::awaitable<std::string> {
      auto connecting = co_await Connecting::accept(ends.server);
      if (!connecting) co_return connecting.error().text();
      codec::ConnectResponse response{status(200), std::string("z")};  // g++ 12: no temporary in co_await
      auto r = co_await std::move(*connecting).respond(std::move(response));
      co_return r ? std::string() : r.error().text();
    };
    auto offered = request(offer_a());
    // The two must run together: accept() waits for the request that open() sends, and open() then
    // waits until the server side lets go of the stream.
    auto [c, s] = co_await (Connected::open(ends.client, std::move(offered)) && server());
    co_return std::pair{c ? std::string() : c.error().text(), s};
  }());
  EXPECT_EQ(server_text, "server returned protocol not in request: z");
  // The dropped stream ends without a response.
  EXPECT_EQ(client_text, "protocol error: unexpected end of input");
  EXPECT_EQ(capture->count(log::Level::debug, "sending CONNECT response"), 0u);
}

// Unqualified, ConnectError is the endpoint's own type, and codec::ConnectError is a cause it can
// carry. A protocol error appends the text of its cause, while a connection error leaves it out:
// the Reset given here does not show.
TEST(ConnectErrorText, Kinds) {
  EXPECT_EQ(ConnectError::protocol(codec::ConnectError::of(codec::ConnectError::Kind::MissingPath)).text(),
            "protocol error: expected path header");
  EXPECT_EQ(ConnectError::connection(quic::ConnectionError::of(quic::ConnectionError::Kind::Reset)).text(),
            "connection error");
  EXPECT_EQ(ConnectError::error_status(status(403)).text(), "http error status: 403 Forbidden");
  EXPECT_EQ(ConnectError::protocol_mismatch("x").text(), "server returned protocol not in request: x");
}

}  // namespace
}  // namespace wt::endpoint
