// Streams over loopback: data both ways, finish, reset, stop, stopped(), flow
// control credit and the release defaults.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "pair.h"

namespace wt::quic::test {
namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
  return b;
}

TEST(QuicStream, BidiDataBothWaysWithFinish) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    auto opened = co_await e.client.open_bi();
    CO_ASSERT_TRUE(opened);
    auto [send, recv] = std::move(*opened);
    EXPECT_TRUE(co_await send.write_all(shared("ping")));
    EXPECT_TRUE(send.finish());
    auto accepted = co_await e.server.accept_bi();
    CO_ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->first.id(), send.id());
    auto got = co_await read_all(accepted->second);
    CO_ASSERT_TRUE(got);
    EXPECT_EQ(text(*got), "ping");
    EXPECT_TRUE(co_await accepted->first.write_all(shared("pong")));
    EXPECT_TRUE(accepted->first.finish());
    auto back = co_await read_all(recv);
    CO_ASSERT_TRUE(back);
    EXPECT_EQ(text(*back), "pong");
    // A finished stream takes no more data and no second finish.
    auto again = co_await send.write_all(shared("late"));
    CO_ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, WriteError::Kind::ClosedStream);
    EXPECT_FALSE(send.finish());
  }());
}

TEST(QuicStream, UniStreamsAreAcceptedInArrivalOrder) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    std::vector<QuicSendStream> sends;
    for (int i = 0; i < 3; ++i) {
      auto s = co_await e.server.open_uni();
      CO_ASSERT_TRUE(s);
      EXPECT_TRUE(co_await s->write_all(shared(std::string(1, char('a' + i)))));
      EXPECT_TRUE(s->finish());
      sends.push_back(*s);
    }
    for (int i = 0; i < 3; ++i) {
      auto r = co_await e.client.accept_uni();
      CO_ASSERT_TRUE(r);
      EXPECT_EQ(r->id(), sends[i].id());
      auto got = co_await read_all(*r);
      CO_ASSERT_TRUE(got);
      EXPECT_EQ(text(*got), std::string(1, char('a' + i)));
    }
  }());
}

TEST(QuicStream, ResetCodeReachesTheReader) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    auto s = co_await e.client.open_uni();
    CO_ASSERT_TRUE(s);
    EXPECT_TRUE(co_await s->write_all(shared("doomed")));
    EXPECT_TRUE(s->reset(77));
    EXPECT_FALSE(s->reset(78));  // already reset
    auto r = co_await e.server.accept_uni();
    CO_ASSERT_TRUE(r);
    auto got = co_await read_all(*r);
    CO_ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), ReadError::reset(77));
    EXPECT_EQ(got.error().text(), "stream reset by peer: error 77");
  }());
}

// Once this side finished or reset a stream, finish, reset and set_priority
// all refuse it.
TEST(QuicStream, FinishedOrResetStreamRefusesFinishResetAndPriority) {
  using Op = Result<void, ClosedStream> (*)(QuicSendStream&);
  const std::pair<const char*, Op> ops[] = {
      {"finish", [](QuicSendStream& s) { return s.finish(); }},
      {"reset", [](QuicSendStream& s) { return s.reset(5); }},
      {"set_priority", [](QuicSendStream& s) { return s.set_priority(1); }},
  };
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    // ops[0] and ops[1] close the stream; each op must then fail. (No
    // SCOPED_TRACE: its thread-local trace does not survive a co_await.)
    for (std::size_t c = 0; c < 2; ++c) {
      for (std::size_t o = 0; o < std::size(ops); ++o) {
        auto s = co_await e.client.open_uni();
        CO_ASSERT_TRUE(s);
        EXPECT_TRUE(s->set_priority(3));
        EXPECT_TRUE(s->write_may_succeed());
        EXPECT_TRUE(ops[c].second(*s)) << ops[c].first;
        EXPECT_FALSE(s->write_may_succeed()) << "after " << ops[c].first;
        EXPECT_FALSE(ops[o].second(*s)) << ops[o].first << " after " << ops[c].first;
      }
    }
  }());
}

// A write right after a finish or reset on the connection's own strand, where the write starts
// inline while the connection has yet to learn of the finish or reset, is refused as well.
TEST(QuicStream, WriteRightAfterFinishOrResetOnTheConnectionStrandIsRefused) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    for (bool reset : {false, true}) {
      auto s = co_await e.client.open_uni();
      CO_ASSERT_TRUE(s);
      auto close_then_write = [](QuicSendStream s, bool reset) -> asio::awaitable<Result<void, WriteError>> {
        EXPECT_TRUE(reset ? s.reset(1) : s.finish());
        co_return co_await s.write_all(shared("late"));
      };
      auto written = co_await asio::co_spawn(s->executor(), close_then_write(*s, reset), asio::use_awaitable);
      CO_ASSERT_FALSE(written);
      EXPECT_EQ(written.error().kind, WriteError::Kind::ClosedStream);
    }
  }());
}

TEST(QuicStream, ReadChunkOfZeroTakesNoByte) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    auto s = co_await e.client.open_uni();
    CO_ASSERT_TRUE(s);
    EXPECT_TRUE(co_await s->write_all(shared("z")));
    auto r = co_await e.server.accept_uni();
    CO_ASSERT_TRUE(r);
    auto empty = co_await r->read_chunk(0);
    CO_ASSERT_TRUE(empty);
    CO_ASSERT_TRUE(empty->has_value());
    EXPECT_TRUE((*empty)->bytes.empty());
    auto z = co_await r->read_chunk(10);
    CO_ASSERT_TRUE(z);
    CO_ASSERT_TRUE(z->has_value());
    EXPECT_EQ(text((*z)->bytes), "z");
    EXPECT_TRUE(s->finish());
    auto end = co_await r->read_chunk(0);
    CO_ASSERT_TRUE(end);
    EXPECT_FALSE(end->has_value());
  }());
}

TEST(QuicStream, StopCodeReachesTheWriter) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    auto s = co_await e.client.open_uni();
    CO_ASSERT_TRUE(s);
    EXPECT_TRUE(co_await s->write_all(shared("hello")));
    auto r = co_await e.server.accept_uni();
    CO_ASSERT_TRUE(r);
    EXPECT_TRUE(r->stop(99));
    EXPECT_FALSE(r->stop(100));  // already stopped
    auto code = co_await s->stopped();
    CO_ASSERT_TRUE(code);
    EXPECT_EQ(*code, std::optional<std::uint64_t>(99));
    EXPECT_FALSE(s->write_may_succeed());  // known from the moment the stop arrived
    auto w = co_await s->write_all(shared("more"));
    CO_ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), WriteError::stopped(99));
    auto read = co_await r->read_chunk(10);
    CO_ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ReadError::Kind::ClosedStream);
  }());
}

TEST(QuicStream, StoppedYieldsNoCodeOnceFinishedAndAcknowledged) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    auto s = co_await e.client.open_uni();
    CO_ASSERT_TRUE(s);
    EXPECT_TRUE(co_await s->write_all(shared("all of it")));
    EXPECT_TRUE(s->finish());
    auto code = co_await s->stopped();
    CO_ASSERT_TRUE(code);
    EXPECT_FALSE(code->has_value());
  }());
}

TEST(QuicStream, ReadExactReportsAnEarlyEnd) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    auto s = co_await e.client.open_uni();
    CO_ASSERT_TRUE(s);
    EXPECT_TRUE(co_await s->write_all(shared("abcdefg")));
    EXPECT_TRUE(s->finish());
    auto r = co_await e.server.accept_uni();
    CO_ASSERT_TRUE(r);
    std::uint8_t buf[4];
    EXPECT_TRUE(co_await r->read_exact(buf));
    EXPECT_EQ(std::string(buf, buf + 4), "abcd");
    auto rest = co_await r->read_exact(buf);
    CO_ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error(), ReadExactError::finished_early(3));
  }());
}

TEST(QuicStream, OrderedReadAfterUnorderedIsRefused) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    auto s = co_await e.client.open_uni();
    CO_ASSERT_TRUE(s);
    EXPECT_TRUE(co_await s->write_all(shared("xy")));
    auto r = co_await e.server.accept_uni();
    CO_ASSERT_TRUE(r);
    auto first = co_await r->read_chunk(1, false);
    CO_ASSERT_TRUE(first);
    CO_ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->offset, 0u);
    auto ordered = co_await r->read_chunk(1, true);
    CO_ASSERT_FALSE(ordered);
    EXPECT_EQ(ordered.error().kind, ReadError::Kind::IllegalOrderedRead);
  }());
}

TEST(QuicStream, LargeTransferArrivesIntact) {
  Loop loop;
  Pair pair(loop);
  const Bytes data = pattern(16 << 20);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    auto s = co_await e.client.open_uni();
    CO_ASSERT_TRUE(s);
    auto writer = [](QuicSendStream s, const Bytes& data) -> asio::awaitable<bool> {
      // Several writes, each kept by reference until acknowledged.
      for (std::size_t off = 0; off < data.size(); off += 1 << 20) {
        auto part = std::make_shared<Bytes>(data.begin() + off, data.begin() + std::min(data.size(), off + (1 << 20)));
        SharedBytes bytes{part, ByteView(*part)};
        if (!co_await s.write_all(bytes)) co_return false;
      }
      co_return static_cast<bool>(s.finish());
    };
    auto reader = [](QuicConnection c) -> asio::awaitable<Result<Bytes, ReadError>> {
      auto r = co_await c.accept_uni();
      if (!r) co_return Err(ReadError::connection_lost(r.error()));
      co_return co_await read_all(*r);
    };
    auto [wrote, got] = co_await (writer(*s, data) && reader(e.server));
    EXPECT_TRUE(wrote);
    CO_ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), data.size());
    EXPECT_TRUE(*got == data);
  }());
}

TEST(QuicStream, OpenWaitsForThePeersStreamCredit) {
  Loop loop;
  TransportConfig server_t;
  server_t.max_concurrent_bidi_streams = 1;
  Pair pair(loop, {}, server_t);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    {
      auto first = co_await e.client.open_bi();
      CO_ASSERT_TRUE(first);
      // No credit for a second stream: the open is still waiting when abandoned.
      auto raced = co_await (e.client.open_bi() || after(100ms));
      EXPECT_EQ(raced.index(), 1u);
      EXPECT_TRUE(co_await first->first.write_all(shared("1")));
      EXPECT_TRUE(first->first.finish());
      auto peer = co_await e.server.accept_bi();
      CO_ASSERT_TRUE(peer);
      EXPECT_TRUE(co_await read_all(peer->second));
      EXPECT_TRUE(peer->first.finish());
      EXPECT_TRUE(co_await read_all(first->second));
    }
    // The first stream is closed both ways: the server grants another.
    auto second = co_await e.client.open_bi();
    CO_ASSERT_TRUE(second);
    EXPECT_EQ(second->first.id(), 4u);
  }());
}

TEST(QuicStream, ReleasedHalvesFinishAndStop) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    {
      auto s = co_await e.client.open_uni();
      CO_ASSERT_TRUE(s);
      EXPECT_TRUE(co_await s->write_all(shared("dropped")));
    }  // released without finish: finished
    auto r = co_await e.server.accept_uni();
    CO_ASSERT_TRUE(r);
    auto got = co_await read_all(*r);
    CO_ASSERT_TRUE(got);
    EXPECT_EQ(text(*got), "dropped");

    auto s2 = co_await e.server.open_uni();
    CO_ASSERT_TRUE(s2);
    EXPECT_TRUE(co_await s2->write_all(shared("unread")));
    {
      auto r2 = co_await e.client.accept_uni();
      CO_ASSERT_TRUE(r2);
    }  // released unread: stopped with code 0
    auto code = co_await s2->stopped();
    CO_ASSERT_TRUE(code);
    EXPECT_EQ(*code, std::optional<std::uint64_t>(0));
  }());
}

// What a read started from a task on the receive half's executor saw.
struct StrandRead {
  bool completed_after_start = false;  // not inside the call that started it
  bool completed_on_strand = false;
  std::string bytes;
};

// Runs on recv.executor(): starts one read there with a plain handler, then (if given) writes
// `later` from the peer, and waits for the read on the same strand.
asio::awaitable<StrandRead> read_on_strand(QuicRecvStream recv, std::optional<QuicSendStream> peer,
                                           std::string later) {
  const asio::any_io_executor executor = recv.executor();
  const auto* strand = executor.target<asio::strand<asio::any_io_executor>>();
  StrandRead seen;
  if (strand == nullptr) co_return seen;
  asio::steady_timer done(recv.executor(), asio::steady_timer::time_point::max());
  bool started = false, completed = false;
  // co_spawn starts the read inside this call (it dispatches to the strand we are on), so a
  // completion invoked inside the read's start would run before `started` is set.
  using Read = Result<std::optional<Chunk>, ReadError>;
  auto read = [](QuicRecvStream r) -> asio::awaitable<std::optional<Read>> { co_return co_await r.read_chunk(64); };
  asio::co_spawn(recv.executor(), read(recv), [&](std::exception_ptr, std::optional<Read> r) {
    seen.completed_after_start = started;
    seen.completed_on_strand = strand->running_in_this_thread();
    if (r && *r && **r) seen.bytes = text((**r)->bytes);
    completed = true;
    done.cancel();
  });
  started = true;
  if (peer) {
    EXPECT_TRUE(co_await peer->write_all(shared(later)));
  }
  std::error_code ec;
  if (!completed) co_await done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return seen;
}

// A task on the receive half's executor (the connection's strand) starts its reads there and is
// resumed there, never inside the call that started the read: a read that finds its bytes
// buffered, and one that waits for the peer's.
TEST(QuicStream, ReadsStartedOnTheConnectionStrandCompleteThereAfterTheStartingCall) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    auto send = co_await e.client.open_uni();
    CO_ASSERT_TRUE(send);
    EXPECT_TRUE(co_await send->write_all(shared("ab")));
    auto accepted = co_await e.server.accept_uni();
    CO_ASSERT_TRUE(accepted);
    QuicRecvStream recv = *accepted;
    std::uint8_t first = 0;
    EXPECT_TRUE(co_await recv.read_exact({&first, 1}));  // "b" came in the same packet
    EXPECT_EQ(first, 'a');
    CO_ASSERT_TRUE(recv.executor().target<asio::strand<asio::any_io_executor>>() != nullptr);

    StrandRead buffered =
        co_await asio::co_spawn(recv.executor(), read_on_strand(recv, std::nullopt, ""), asio::use_awaitable);
    StrandRead waited =
        co_await asio::co_spawn(recv.executor(), read_on_strand(recv, *send, "cd"), asio::use_awaitable);
    for (const StrandRead* s : {&buffered, &waited}) {
      EXPECT_TRUE(s->completed_after_start);
      EXPECT_TRUE(s->completed_on_strand);
    }
    EXPECT_EQ(buffered.bytes, "b");
    EXPECT_EQ(waited.bytes, "cd");
  }());
}

}  // namespace
}  // namespace wt::quic::test

namespace wt::quic::test {
namespace {

// The scheduler decides which stream's bytes fill the connection's flow control
// credit: with every stream queued while the connection is blocked, the credit
// the server then gives goes to the higher priority first and round-robin among
// equal ones. Seen at the server in the order the streams arrive (a stream
// arrives with its first bytes).
TEST(QuicStream, HigherPrioritySentFirstEqualOnesRoundRobin) {
  constexpr std::size_t kWindow = 64 * 1024;  // the server's connection window
  Loop loop;
  TransportConfig client_transport, server_transport;
  server_transport.receive_window = kWindow;
  // A wrong schedule stalls the transfer: end it soon.
  client_transport.idle_timeout = server_transport.idle_timeout = 5s;
  Pair pair(loop, client_transport, server_transport);
  loop.run([&]() -> asio::awaitable<void> {
    Ends e = co_await pair.connect();
    auto block = std::make_shared<Bytes>(pattern(4 * kWindow));
    auto bytes = [&](std::size_t n) { return SharedBytes{block, ByteView(*block).first(n)}; };
    // Takes all the credit, ahead of everything else.
    auto first = co_await e.client.open_uni();
    CO_ASSERT_TRUE(first);
    CO_ASSERT_TRUE(first->set_priority(100));
    CO_ASSERT_TRUE(co_await first->write_all(bytes(kWindow)));
    CO_ASSERT_TRUE(first->finish());
    // Opened (and numbered) before the high one; each wants more than the credit.
    std::vector<QuicSendStream> low;
    for (int i = 0; i < 2; ++i) {
      auto s = co_await e.client.open_uni();
      CO_ASSERT_TRUE(s);
      CO_ASSERT_TRUE(co_await s->write_all(bytes(4 * kWindow)));
      low.push_back(*s);
    }
    auto high = co_await e.client.open_uni();
    CO_ASSERT_TRUE(high);
    CO_ASSERT_TRUE(high->set_priority(5));
    CO_ASSERT_TRUE(co_await high->write_all(bytes(kWindow / 4)));
    CO_ASSERT_TRUE(high->finish());

    auto in_first = co_await e.server.accept_uni();
    CO_ASSERT_TRUE(in_first);
    EXPECT_EQ(in_first->id(), first->id());
    auto got = co_await read_all(*in_first);  // gives the window back
    CO_ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), kWindow);
    std::vector<QuicRecvStream> in;
    for (int i = 0; i < 3; ++i) {
      auto s = co_await e.server.accept_uni();
      CO_ASSERT_TRUE(s);
      in.push_back(*s);
    }
    EXPECT_EQ((std::vector<std::uint64_t>{in[0].id(), in[1].id(), in[2].id()}),
              (std::vector<std::uint64_t>{high->id(), low[0].id(), low[1].id()}));
    // The credit covers the high stream and less than one low one. Only the bytes
    // read give credit back, so the second low one has bytes to read only if the
    // two shared the credit.
    auto high_got = co_await read_all(in[0]);
    CO_ASSERT_TRUE(high_got);
    EXPECT_EQ(high_got->size(), kWindow / 4);
    auto shared_part = co_await in[2].read_chunk(1);
    CO_ASSERT_TRUE(shared_part);
    EXPECT_TRUE(*shared_part);
    e.client.close(0, {});
  }());
}

}  // namespace
}  // namespace wt::quic::test
