// Send and receive streams: application codes out and in, in and out of the
// WebTransport block, and the closed-stream errors.
#include <gtest/gtest.h>

#include "codec/error.h"
#include "fixture.h"
#include "session/stream_header.h"

namespace wt::session::test {
namespace {

constexpr std::uint64_t kFirst = 0x52E4A40FA8DB;

// reset() and stop() put to_http3_code(code) on the wire; the session on the
// other end maps it back.
TEST(StreamCodes, ResetAndStopOutgoing) {
  struct Case {
    std::uint32_t code;
    std::uint64_t wire;
  } cases[] = {{0, kFirst}, {29, kFirst + 29}, {30, kFirst + 31}, {4294967295u, kFirst + 0xFFFFFFFF + 0x8888888}};
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    auto ex = co_await asio::this_coro::executor;
    Session client = ends.client.session(ex);
    Session server = ends.server.session(ex);
    // (No SCOPED_TRACE here: a coroutine may resume on another thread.)
    for (const auto& c : cases) {
      // RESET_STREAM, seen raw and through the peer's session.
      auto open = client.open_uni();
      SendStream send = must(co_await std::move(open), "open_uni");
      auto accept = server.accept_uni();
      RecvStream recv = must(co_await std::move(accept), "accept_uni");
      must(send.reset(c.code), "reset");
      auto read = recv.read_chunk(10);
      auto got = co_await std::move(read);
      EXPECT_FALSE(got);
      if (!got) {
        EXPECT_EQ(got.error(), ReadError::reset(c.code)) << c.code;
        EXPECT_EQ(got.error().text(), "RESET_STREAM: " + std::to_string(c.code));
      }
      EXPECT_EQ(codec::to_http3_code(c.code).value(), c.wire);

      // STOP_SENDING: stopped() yields the code, and writes fail with it.
      auto open_bi = client.open_bi();
      auto [bsend, brecv] = must(co_await std::move(open_bi), "open_bi");
      auto accept_bi = server.accept_bi();
      auto [psend, precv] = must(co_await std::move(accept_bi), "accept_bi");
      must(precv.stop(c.code), "stop");
      auto stopped = bsend.stopped();
      EXPECT_EQ(must(co_await std::move(stopped), "stopped"), std::optional<std::uint32_t>(c.code)) << c.code;
      auto w = bsend.write_all(shared("x"));
      auto written = co_await std::move(w);
      EXPECT_EQ(error_text(written), "STOP_SENDING: " + std::to_string(c.code));
      // Stopping twice is the QUIC layer's closed-stream error.
      auto again = precv.stop(c.code);
      EXPECT_EQ(error_text(again), "closed stream");
    }
  }());
}

// A raw peer resets and stops with codes outside the block (0, as a plain
// HTTP/3 peer would): invalid codes while the session is open.
TEST(StreamCodes, CodesOutsideTheBlock) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    auto ex = co_await asio::this_coro::executor;
    Session server = ends.server.session(ex);
    quic::QuicConnection raw = ends.client.conn;
    const Bytes header = uni_stream_header(codec::VarInt::from_u32(0));
    const Bytes bi_header = bi_stream_header(codec::VarInt::from_u32(0));

    auto open = raw.open_uni();
    quic::QuicSendStream usend = must(co_await std::move(open), "raw open_uni");
    auto w = usend.write_all(shared(header));
    must(co_await std::move(w), "raw header");
    auto accept = server.accept_uni();
    RecvStream recv = must(co_await std::move(accept), "accept_uni");
    must(usend.reset(0), "raw reset");
    auto read = recv.read_chunk(10);
    auto got = co_await std::move(read);
    EXPECT_EQ(error_text(got), "invalid RESET_STREAM: 0");

    auto open_bi = raw.open_bi();
    auto [bsend, brecv] = must(co_await std::move(open_bi), "raw open_bi");
    auto wb = bsend.write_all(shared(bi_header));
    must(co_await std::move(wb), "raw bi header");
    auto accept_bi = server.accept_bi();
    auto [psend, precv] = must(co_await std::move(accept_bi), "accept_bi");
    must(brecv.stop(0), "raw stop");
    auto stopped = psend.stopped();
    EXPECT_EQ(must(co_await std::move(stopped), "stopped"), std::nullopt);
    auto ww = psend.write_all(shared("x"));
    auto written = co_await std::move(ww);
    EXPECT_EQ(error_text(written), "invalid STOP_SENDING: 0");

    // Once the session's end is recorded, the same invalid reset reports it.
    auto open2 = raw.open_uni();
    quic::QuicSendStream usend2 = must(co_await std::move(open2), "raw open_uni");
    auto w2 = usend2.write_all(shared(header));
    must(co_await std::move(w2), "raw header");
    auto accept2 = server.accept_uni();
    RecvStream recv2 = must(co_await std::move(accept2), "accept_uni");
    must(usend2.reset(0), "raw reset");
    server.close(4, as_bytes("done"));
    auto read2 = recv2.read_chunk(10);
    auto got2 = co_await std::move(read2);
    EXPECT_EQ(error_text(got2), "session error: connection error: closed");
  }());
}

TEST(StreamCodes, FinishResetAndPriorityOnClosedStream) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    Session client = ends.client.session(co_await asio::this_coro::executor);
    auto open = client.open_uni();
    SendStream send = must(co_await std::move(open), "open_uni");
    must(send.set_priority(-5), "set_priority");
    must(send.reset(1), "reset");
    auto finish = send.finish();
    EXPECT_EQ(error_text(finish), "stream closed");
    EXPECT_FALSE(send.reset(2));
    EXPECT_FALSE(send.set_priority(1));
    // A finished and acknowledged stream was not stopped.
    auto open2 = client.open_uni();
    SendStream send2 = must(co_await std::move(open2), "open_uni");
    must(send2.finish(), "finish");
    auto stopped = send2.stopped();
    EXPECT_EQ(must(co_await std::move(stopped), "stopped"), std::nullopt);
  }());
}

}  // namespace
}  // namespace wt::session::test
