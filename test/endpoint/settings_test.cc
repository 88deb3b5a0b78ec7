#include "endpoint/settings.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "codec/settings.h"
#include "log/capture_sink.h"
#include "loopback.h"

namespace wt::endpoint {
namespace {

using namespace asio::experimental::awaitable_operators;
using test::bytes;
using test::cat;
using test::frame;

using test::webtransport_preamble;

// The SETTINGS payload of a peer that enables WebTransport (without the control stream type).
Bytes webtransport_settings_frame() {
  Bytes preamble = webtransport_preamble();
  return Bytes(preamble.begin() + 1, preamble.end());
}

struct SettingsExchange : ::testing::Test {
  test::Loop loop;
  test::QuicPair pair{loop};
  log::ScopedCapture capture;
};

TEST_F(SettingsExchange, BothRolesSucceedAndLogSendingFirst) {
  auto [client, server] = loop.run([&]() -> asio::awaitable<std::pair<bool, bool>> {
    auto ends = co_await pair.connect();
    auto [c, s] = co_await (Settings::connect(ends.client) && Settings::connect(ends.server));
    EXPECT_TRUE(c) << c.error().text();
    EXPECT_TRUE(s) << s.error().text();
    co_return std::pair{c.ok(), s.ok()};
  }());
  EXPECT_TRUE(client);
  EXPECT_TRUE(server);

  const auto records = capture->records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().message, "sending SETTINGS frame");
  ASSERT_EQ(capture->count(log::Level::debug, "sending SETTINGS frame"), 2u);
  ASSERT_EQ(capture->count(log::Level::debug, "received SETTINGS frame"), 2u);
  // Both roles announce the same settings, with one session.
  const auto sent = capture->find("sending SETTINGS frame");
  codec::Settings ours;
  ours.enable_webtransport(1);
  EXPECT_EQ(sent[0].field("settings"), ours.debug());
  EXPECT_EQ(sent[1].field("settings"), ours.debug());
}

// What a raw peer writes on its first unidirectional stream, and what our side reports.
struct PeerCase {
  const char* name;
  Bytes stream;
  const char* expected;  // nullptr: the exchange succeeds
  bool received_logged;
};

class RawPeer : public SettingsExchange, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(RawPeer, FirstUniStream) {
  const PeerCase& c = GetParam();
  auto outcome = loop.run([&]() -> asio::awaitable<std::string> {
    auto ends = co_await pair.connect();
    auto uni = co_await ends.client.open_uni();
    EXPECT_TRUE(uni);
    EXPECT_TRUE(co_await uni->write_all(test::shared(c.stream)));
    EXPECT_TRUE(uni->finish());  // so that a cut-off preamble ends instead of waiting
    auto result = co_await Settings::connect(ends.server);
    co_return result ? std::string() : result.error().text();
  }());
  if (c.expected) {
    EXPECT_EQ(outcome, c.expected);
  } else {
    EXPECT_EQ(outcome, "");
  }
  EXPECT_EQ(capture->count(log::Level::debug, "received SETTINGS frame"), c.received_logged ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RawPeer,
    ::testing::Values(
        PeerCase{"Valid", webtransport_preamble(), nullptr, true},
        PeerCase{"GreaseFrameFirst", cat(cat(bytes({0x00}), frame(0x21 + 31 * 2, Bytes(300, 0xAB))), webtransport_settings_frame()),
                 nullptr, true},
        PeerCase{"QpackEncoderStreamFirst", bytes({0x02, 0x3f, 0xe1, 0x1f}),
                 "protocol error: unexpected stream type StreamUni(2)", false},
        PeerCase{"NoWebTransport", cat(bytes({0x00}), frame(0x04, bytes({0x33, 1}))),
                 "WebTransport is not supported", true},
        PeerCase{"OddPayload", cat(bytes({0x00}), frame(0x04, bytes({0x33}))),
                 "protocol error: invalid size", false},
        PeerCase{"DataFrameFirst", cat(bytes({0x00}), frame(0x00, Bytes(4, 0))),
                 "protocol error: unexpected frame Frame(0)", false},
        PeerCase{"FrameTooLarge", bytes({0x00, 0x04, 65537}), "protocol error: frame too large", false},
        PeerCase{"EndsAfterType", bytes({0x00}), "protocol error: unexpected end of input", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsExchange, SilentPeerWaitsUntilTheConnectionEnds) {
  auto outcome = loop.run([&]() -> asio::awaitable<std::string> {
    auto ends = co_await pair.connect();
    // The peer's close is the only event that can end the wait. (The connection
    // is a parameter, not a capture: captures die with the lambda object.)
    auto close = [](quic::QuicConnection peer) -> asio::awaitable<bool> {
      peer.close(0, {});
      co_return true;
    };
    auto [result, closed] = co_await (Settings::connect(ends.server) && close(ends.client));
    co_return result ? std::string("succeeded") : result.error().text();
  }());
  // Whichever half meets the end first reports it: the accept half as the
  // connection's end, the open half as its failed write.
  EXPECT_TRUE(outcome == "connection error" || outcome == "protocol error: io error: connection lost") << outcome;
}

TEST(SettingsErrorText, Kinds) {
  EXPECT_EQ(SettingsError::webtransport_unsupported().text(), "WebTransport is not supported");
  EXPECT_EQ(SettingsError::connection(quic::ConnectionError::of(quic::ConnectionError::Kind::TimedOut)).text(),
            "connection error");
  EXPECT_EQ(SettingsError::protocol(codec::SettingsError(quic::WriteError::stopped(3))).text(),
            "protocol error: io error: sending stopped by peer: error 3");
}

}  // namespace
}  // namespace wt::endpoint
