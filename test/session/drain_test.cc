// Draining: what drain() sends, and what makes draining() resolve: the peer's WT_DRAIN_SESSION
// capsule or its GOAWAY, and nothing else.
#include <gtest/gtest.h>

#include "codec/goaway.h"
#include "event_log.h"
#include "fixture.h"

namespace wt::session::test {
namespace {

asio::awaitable<Bytes> read_n(quic::QuicRecvStream recv, std::size_t n) {
  Bytes out(n);
  auto read = recv.read_exact(std::span<std::uint8_t>(out));
  must(co_await std::move(read), "raw read");
  co_return out;
}

const Bytes kDrainFrame = {0x00, 0x05, 0x80, 0x00, 0x78, 0xAE, 0x00};  // DATA { WT_DRAIN_SESSION }

Bytes goaway(std::uint64_t id) {
  Bytes out;
  codec::GoAway{codec::VarInt::from_u64(id).value()}.encode(out);
  return out;
}

TEST(SessionDrain, AServerSendsGoAwayAndTheCapsule) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    Session server = ends.server.session(co_await asio::this_coro::executor);
    server.drain();
    server.drain();  // sent once
    // GOAWAY refuses no stream: its identifier is the largest client bidirectional stream ID.
    EXPECT_EQ(co_await read_n(ends.client.control.recv, 10), goaway(codec::GoAway::kGracefulServerId));
    EXPECT_EQ(co_await read_n(ends.client.connect.recv, kDrainFrame.size()), kDrainFrame);
    // The session goes on: the close capsule follows on the same stream.
    server.close(3, as_bytes("done"));
    Bytes close = co_await read_n(ends.client.connect.recv, 10);
    EXPECT_EQ(close, (Bytes{0x00, 0x0B, 0x68, 0x43, 0x08, 0, 0, 0, 3, 'd'}));
  }());
}

TEST(SessionDrain, ThePeerSeesTheRequestAndTheSessionStaysUsable) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    auto ex = co_await asio::this_coro::executor;
    Session client = ends.client.session(ex);
    Session server = ends.server.session(ex);
    for (const Session* asker : {&server, &client}) {
      const Session& asked = asker == &server ? client : server;
      asker->drain();
      auto drained = asked.draining();
      EXPECT_TRUE(co_await std::move(drained)) << (asker == &server ? "server asks" : "client asks");
    }
    auto opened = client.open_uni();
    SendStream send = must(co_await std::move(opened), "open after drain");
    auto write = send.write_all(shared("still open"));
    must(co_await std::move(write), "write after drain");
    auto accepted = server.accept_uni();
    must(co_await std::move(accepted), "accept after drain");
  }());
}

// What the peer writes (on its control stream, or in DATA frames on the CONNECT stream), and
// whether this side then counts as asked to drain by the end of the session.
TEST(SessionDrain, OnlyTheCapsuleOrAGoAwayCountsAsTheRequest) {
  struct Case {
    const char* name;
    Bytes control;  // after the peer's SETTINGS
    Bytes connect;  // capsules on the CONNECT stream
    bool drained;
    std::size_t malformed;  // warn "malformed GOAWAY frame"
  } cases[] = {
      {"GOAWAY alone", goaway(4), {}, true, 0},
      {"unknown frame, then GOAWAY", {0x21, 0x02, 1, 2, 0x07, 0x01, 0x00}, {}, true, 0},
      {"the capsule alone", {}, kDrainFrame, true, 0},
      {"grease capsule", {}, {0x00, 0x02, 0x17, 0x00}, false, 0},
      {"GOAWAY of 9 bytes", {0x07, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, false, 1},
      {"GOAWAY with a trailing byte", {0x07, 0x02, 0x04, 0x00}, {}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEventLog events;
    Loop loop;
    Pair pair(loop);
    loop.run([&]() -> asio::awaitable<void> {
      Ends ends = co_await pair.connect();
      Session client = ends.client.session(co_await asio::this_coro::executor);
      for (auto [stream, bytes] : {std::pair{&ends.server.control.send, &c.control},
                                   std::pair{&ends.server.connect.send, &c.connect}}) {
        if (bytes->empty()) continue;
        auto w = stream->write_all(shared(*bytes));
        must(co_await std::move(w), "raw write");
      }
      if (c.drained) {
        auto drained = client.draining();
        EXPECT_TRUE(co_await std::move(drained));
      }
      // A close capsule after what was written: the receive loop has read everything before.
      auto w = ends.server.connect.send.write_all(shared(Bytes{0x00, 0x07, 0x68, 0x43, 0x04, 0, 0, 0, 0}));
      must(co_await std::move(w), "raw close");
      auto closed = client.closed();
      co_await std::move(closed);
      auto drained = client.draining();
      EXPECT_EQ(co_await std::move(drained), c.drained);
    }());
    // The control stream is read by a task of its own, which may come to the frame later.
    if (c.malformed) {
      EXPECT_TRUE(events->wait("malformed GOAWAY frame", c.malformed));
    }
    EXPECT_EQ(events->count(log::Level::warn, "malformed GOAWAY frame"), c.malformed);
  }
}

}  // namespace
}  // namespace wt::session::test
