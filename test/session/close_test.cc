// Ending a session: the close capsule, the peer's reaction, the force-close,
// the receive loop on the CONNECT stream, and connection loss.
#include <gtest/gtest.h>

#include <thread>

#include "codec/error.h"
#include "event_log.h"
#include "fixture.h"
#include "session/close_task.h"

namespace wt::session::test {
namespace {

using quic::ConnectionError;
constexpr std::uint64_t kFirst = 0x52E4A40FA8DB;

asio::awaitable<Bytes> read_to_end(quic::QuicRecvStream recv) {
  Bytes out;
  for (;;) {
    auto read = recv.read_chunk(65536);
    auto r = co_await std::move(read);
    if (!r || !*r) co_return out;
    out.insert(out.end(), (*r)->bytes.begin(), (*r)->bytes.end());
  }
}

TEST(CloseTimeout, ThreeRttsButAtLeast100ms) {
  using namespace std::chrono;
  EXPECT_EQ(detail::close_timeout(milliseconds(10)), milliseconds(100));
  EXPECT_EQ(detail::close_timeout(milliseconds(50)), milliseconds(150));
  EXPECT_EQ(detail::close_timeout(microseconds(0)), milliseconds(100));
}

// A peer that never closes the connection: one capsule in one DATA frame, the
// stream finished, a second close ignored, and the force-close with the code.
TEST(SessionClose, SendsCapsuleThenForceClosesSilentPeer) {
  ScopedEventLog events;
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    Session client = ends.client.session(co_await asio::this_coro::executor);
    client.close(7, as_bytes("bye"));
    client.close(8, as_bytes("again"));

    Bytes wire = co_await read_to_end(ends.server.connect.recv);
    EXPECT_EQ(wire, (Bytes{0x00, 0x0A, 0x68, 0x43, 0x07, 0x00, 0x00, 0x00, 0x07, 'b', 'y', 'e'}));
    // The raw server never reacts: the client closes the connection itself,
    // with the session code and an empty reason.
    auto server_closed = ends.server.conn.closed();
    EXPECT_EQ(co_await std::move(server_closed), ConnectionError::application_closed(kFirst + 7, ""));
    auto closed = client.closed();
    EXPECT_EQ((co_await std::move(closed)).text(), "connection error: closed");
    EXPECT_EQ(client.close_origin(), CloseOrigin::Local);
  }());
  EXPECT_EQ(events->count(log::Level::debug, "timeout waiting for peer to close; force-closing connection"), 1u);
}

TEST(SessionClose, PeerRecordsCapsuleAndClosesConnection) {
  ScopedEventLog events;
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    auto ex = co_await asio::this_coro::executor;
    Session client = ends.client.session(ex);
    Session server = ends.server.session(ex);
    client.close(7, as_bytes("bye"));
    auto server_closed = server.closed();
    SessionError seen = co_await std::move(server_closed);
    EXPECT_EQ(seen.text(), "webtransport error: closed: code=7 reason=bye");
    // The peer closed the QUIC connection with the mapped code and the reason.
    auto raw = ends.client.conn.closed();
    EXPECT_EQ(co_await std::move(raw), ConnectionError::application_closed(kFirst + 7, "bye"));
    auto closed = client.closed();
    EXPECT_EQ((co_await std::move(closed)).text(), "connection error: closed");
    // A close after the end changes nothing.
    server.close(9, as_bytes("late"));
    auto again = server.closed();
    EXPECT_EQ((co_await std::move(again)).text(), "webtransport error: closed: code=7 reason=bye");
    EXPECT_EQ(server.close_origin(), CloseOrigin::Remote);
    EXPECT_EQ(client.close_origin(), CloseOrigin::Local);
  }());
  // The closing side's receive loop ends when the connection goes, and records
  // nothing new (checked above through closed()).
  EXPECT_TRUE(events->wait("failed to read capsule"));
}

// A reason over 1024 bytes is cut on a UTF-8 character boundary before it is
// sent: a reason too long for one capsule still reaches the peer with its code.
TEST(SessionClose, LongReasonsAreCutTo1024Bytes) {
  auto times = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string e_acute = "\xC3\xA9", smile = "\xF0\x9F\x98\x80";
  const struct {
    const char* name;
    std::string reason;
    std::string seen;
  } cases[] = {
      {"exactly 1024 bytes", std::string(1024, 'a'), std::string(1024, 'a')},
      {"1025 bytes", std::string(1025, 'a'), std::string(1024, 'a')},
      {"100 KiB", std::string(100 * 1024, 'r'), std::string(1024, 'r')},
      {"two-byte characters", times(e_acute, 600), times(e_acute, 512)},
      {"a four-byte character across the limit", "abc" + times(smile, 300), "abc" + times(smile, 255)},
  };
  Loop loop;
  Pair pair(loop);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loop.run([&]() -> asio::awaitable<void> {
      Ends ends = co_await pair.connect();
      auto ex = co_await asio::this_coro::executor;
      Session client = ends.client.session(ex);
      Session server = ends.server.session(ex);
      client.close(7, as_bytes(c.reason));
      auto closed = server.closed();
      EXPECT_EQ((co_await std::move(closed)).text(), "webtransport error: closed: code=7 reason=" + c.seen);
    }());
  }
}

// Without a runtime reachable from the calling thread the connection is
// closed at once, with the reason and no capsule.
TEST(SessionClose, OutsideRuntimeClosesAtOnce) {
  Loop loop;
  Pair pair(loop);
  Ends ends = loop.run(pair.connect());
  Session client = loop.run([&]() -> asio::awaitable<Session> { co_return ends.client.session(co_await asio::this_coro::executor); }());
  ASSERT_FALSE(runtime::reachable());
  client.close(9, as_bytes("now"));
  loop.run([&]() -> asio::awaitable<void> {
    auto raw = ends.server.conn.closed();
    EXPECT_EQ(co_await std::move(raw), ConnectionError::application_closed(kFirst + 9, "now"));
    auto closed = client.closed();
    EXPECT_EQ((co_await std::move(closed)).text(), "connection error: closed");
  }());
}

// What the receive loop does with the peer's CONNECT stream: skip unknown and
// grease capsules, stop at a close capsule, or end the session with code 0 when
// the stream ends without one (cleanly or in the middle of a capsule).
TEST(ReceiveLoop, CapsulesAndEndsOfTheConnectStream) {
  struct Case {
    const char* name;
    Bytes wire;
    std::string server_sees;  // server session's closed()
    ConnectionError client_sees;
    std::size_t read_failures;  // warn "failed to read capsule"
    CloseOrigin origin;         // the server session's close_origin()
  } cases[] = {
      {"unknown and grease capsules, then close",
       {0x00, 0x06, 0x52, 0x34, 0x03, 'a', 'b', 'c',   // DATA: unknown capsule 0x1234, 3 bytes
        0x21, 0x01, 0x00,                              // a reserved frame type, skipped
        0x00, 0x02, 0x17, 0x00,                        // DATA: grease capsule 0x17
        0x00, 0x0B, 0x68, 0x43, 0x08, 0x00, 0x00, 0x00, 0x05, 'd', 'o', 'n', 'e'},
       "webtransport error: closed: code=5 reason=done",
       ConnectionError::application_closed(kFirst + 5, "done"), 0, CloseOrigin::Remote},
      // A clean end means the same as a close capsule with code 0.
      {"clean end without capsule", {}, "connection error: closed", ConnectionError::application_closed(kFirst, ""), 0,
       CloseOrigin::Remote},
      {"capsule cut off at the end",
       {0x00, 0x03, 0x68, 0x43, 0x07},
       "connection error: closed", ConnectionError::application_closed(kFirst, ""), 1, CloseOrigin::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEventLog events;
    Loop loop;
    Pair pair(loop);
    loop.run([&]() -> asio::awaitable<void> {
      Ends ends = co_await pair.connect();
      Session server = ends.server.session(co_await asio::this_coro::executor);
      if (!c.wire.empty()) {
        auto w = ends.client.connect.send.write_all(shared(c.wire));
        must(co_await std::move(w), "raw write");
      }
      must(ends.client.connect.send.finish(), "raw finish");
      auto raw = ends.client.conn.closed();
      EXPECT_EQ(co_await std::move(raw), c.client_sees);
      auto closed = server.closed();
      EXPECT_EQ((co_await std::move(closed)).text(), c.server_sees);
      EXPECT_EQ(server.close_origin(), c.origin);
    }());
    const std::size_t unknown = c.wire.empty() || c.read_failures ? 0 : 1;
    EXPECT_EQ(events->count(log::Level::warn, "unknown capsule"), unknown);
    if (unknown) {
      auto r = events->find("unknown capsule")[0];
      EXPECT_EQ(r.field("typ"), "0x1234");
      EXPECT_EQ(r.field("size"), "3");
    }
    EXPECT_EQ(events->count(log::Level::warn, "failed to read capsule"), c.read_failures);
  }
}

// A peer that stopped the CONNECT stream: the capsule cannot be written, and
// the connection is closed at once with the session code.
TEST(SessionClose, CapsuleWriteFailureClosesConnection) {
  ScopedEventLog events;
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    Session client = ends.client.session(co_await asio::this_coro::executor);
    must(ends.server.connect.recv.stop(0), "raw stop");
    // The fixture's copy of the client's CONNECT send half sees the stop arrive.
    auto stop = ends.client.connect.send.stopped();
    EXPECT_EQ(must(co_await std::move(stop), "stopped"), std::optional<std::uint64_t>(0));
    client.close(7, as_bytes("bye"));
    auto raw = ends.server.conn.closed();
    EXPECT_EQ(co_await std::move(raw), ConnectionError::application_closed(kFirst + 7, ""));
  }());
  auto failed = events->find("failed to write CloseWebTransportSession capsule");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::warn);
  EXPECT_EQ(failed[0].field("e"), "sending stopped by peer: error 0");
}

// The peer's capsule arrives while the session is used: later failures report it.
TEST(SessionClose, PeerCloseIsWhatLaterFailuresReport) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    auto ex = co_await asio::this_coro::executor;
    Session client = ends.client.session(ex);
    Session server = ends.server.session(ex);
    auto open = client.open_bi();
    auto [send, recv] = must(co_await std::move(open), "open_bi");
    server.close(7, as_bytes("bye"));
    auto closed = client.closed();
    EXPECT_EQ((co_await std::move(closed)).text(), "webtransport error: closed: code=7 reason=bye");

    auto w = send.write_all(shared("late"));
    auto written = co_await std::move(w);
    EXPECT_EQ(error_text(written), "session error: webtransport error: closed: code=7 reason=bye");
    auto r = recv.read_chunk(100);
    auto read = co_await std::move(r);
    EXPECT_EQ(error_text(read), "session error: webtransport error: closed: code=7 reason=bye");
    auto o = client.open_uni();
    auto opened = co_await std::move(o);
    EXPECT_EQ(error_text(opened), "webtransport error: closed: code=7 reason=bye");
    auto d = client.read_datagram();
    auto dg = co_await std::move(d);
    EXPECT_EQ(error_text(dg), "webtransport error: closed: code=7 reason=bye");
    auto sent = client.send_datagram(as_bytes("x"));
    EXPECT_EQ(error_text(sent), "webtransport error: closed: code=7 reason=bye");
    auto a = client.accept_bi();
    auto accepted = co_await std::move(a);
    EXPECT_EQ(error_text(accepted), "webtransport error: closed: code=7 reason=bye");
  }());
}

// The connection dies under the session (a QUIC close with a code outside the
// WebTransport block): the session reports a connection error.
TEST(SessionClose, ConnectionLoss) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    Session client = ends.client.session(co_await asio::this_coro::executor);
    ends.server.conn.close(0x100, as_bytes("gone"));
    auto closed = client.closed();
    SessionError e = co_await std::move(closed);
    EXPECT_EQ(e.kind(), SessionError::Kind::ConnectionError);
    // The peer's close, also when the receive loop sees the CONNECT stream fail first.
    EXPECT_EQ(e.text(), "connection error: closed by peer: gone (code 256)");
    EXPECT_EQ(client.close_origin(), CloseOrigin::Failed);
  }());
}

// A quiet connection times out on both sides, and both sessions say so alike,
// whichever of closed() and the receive loop learns of it first.
TEST(SessionClose, IdleTimeoutEndsBothSessionsAlike) {
  Loop loop;
  quic::TransportConfig t;
  t.idle_timeout = std::chrono::milliseconds(300);
  Pair pair(loop, t);
  loop.run([&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    Ends ends = co_await pair.connect();
    auto ex = co_await asio::this_coro::executor;
    Session client = ends.client.session(ex);
    Session server = ends.server.session(ex);
    auto [c, s] = co_await (client.closed() && server.closed());
    const std::string timed_out =
        "connection error: timed out: no packet from the peer for the idle timeout of 300 ms; the peer went away "
        "or the network between the two failed";
    EXPECT_EQ(c.text(), timed_out);
    EXPECT_EQ(s.text(), timed_out);
  }());
}

// terminate: no capsule, the connection closed at once with the code, which
// the peer reports as a WebTransport close that ended by failure; it also cuts
// short a close task waiting for a silent peer.
TEST(SessionTerminate, ClosesTheConnectionWithTheCode) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    auto ex = co_await asio::this_coro::executor;
    Session client = ends.client.session(ex);
    Session server = ends.server.session(ex);
    client.terminate(42);
    auto server_closed = server.closed();
    EXPECT_EQ((co_await std::move(server_closed)).text(), "webtransport error: closed: code=42 reason=");
    EXPECT_EQ(server.close_origin(), CloseOrigin::Failed);
    auto client_closed = client.closed();
    EXPECT_EQ((co_await std::move(client_closed)).text(), "connection error: closed");
    EXPECT_EQ(client.close_origin(), CloseOrigin::Local);
  }());

  Pair silent(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await silent.connect();
    Session client = ends.client.session(co_await asio::this_coro::executor);
    client.close(7, as_bytes("bye"));  // the raw server never answers the capsule
    client.terminate(9);
    auto raw = ends.server.conn.closed();
    EXPECT_EQ(co_await std::move(raw), ConnectionError::application_closed(codec::to_http3_code(9).value(), ""));
  }());
}

}  // namespace
}  // namespace wt::session::test
