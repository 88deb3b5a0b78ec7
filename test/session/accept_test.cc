// Sorting of incoming streams: headers checked, foreign and unknown streams
// released, QPACK streams held, one stream per waiting accept, and every waiter
// failing with the connection. The peer here is raw QUIC with hand-made bytes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <set>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "event_log.h"
#include "fixture.h"
#include "session/stream_header.h"

namespace wt::session::test {
namespace {

const Bytes kUniHeader{0x40, 0x54, 0x00};
const Bytes kBiHeader{0x40, 0x41, 0x00};

Bytes cat(Bytes a, std::string_view b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Results of accept calls running in the background, for the test thread to wait on.
template <class T>
class Results {
 public:
  void add(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    cv_.notify_all();  // under the lock: the waiter may destroy this object as soon as it sees the value
  }
  // Blocks until `n` results arrived (the bound only turns a hang into a failure).
  std::vector<T> wait(std::size_t n) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(20), [&] { return values_.size() >= n; }));
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<T> values_;
};

asio::awaitable<quic::QuicSendStream> raw_uni(quic::QuicConnection conn, Bytes bytes, bool fin) {
  auto open = conn.open_uni();
  quic::QuicSendStream send = must(co_await std::move(open), "raw open_uni");
  auto w = send.write_all(shared(std::move(bytes)));
  must(co_await std::move(w), "raw write");
  if (fin) must(send.finish(), "raw finish");
  co_return send;
}

asio::awaitable<std::pair<quic::QuicSendStream, quic::QuicRecvStream>> raw_bi(quic::QuicConnection conn, Bytes bytes,
                                                                              bool fin = true) {
  auto open = conn.open_bi();
  auto pair = must(co_await std::move(open), "raw open_bi");
  auto w = pair.first.write_all(shared(std::move(bytes)));
  must(co_await std::move(w), "raw write");
  if (fin) must(pair.first.finish(), "raw finish");
  co_return pair;
}

// Writes the rest of a raw stream, finishes it, and waits until the peer's
// transport has acknowledged all of it.
asio::awaitable<void> finish_acked(quic::QuicSendStream send, Bytes rest) {
  auto w = send.write_all(shared(std::move(rest)));
  must(co_await std::move(w), "raw write");
  must(send.finish(), "raw finish");
  auto stopped = send.stopped();
  EXPECT_EQ(must(co_await std::move(stopped), "raw stopped"), std::nullopt);
}

TEST(IncomingStreams, SortedByHeader) {
  ScopedEventLog events;
  Results<std::string> got;  // outlives the loop's threads
  Loop loop;
  Pair pair(loop);
  Ends ends = loop.run(pair.connect());
  Session server = loop.run([&]() -> asio::awaitable<Session> { co_return ends.server.session(co_await asio::this_coro::executor); }());
  quic::QuicConnection raw = ends.client.conn;

  // Accepts wait in the background while the raw peer sends what it must skip.
  asio::co_spawn(loop.executor(), [&, server]() -> asio::awaitable<void> {
    auto a = server.accept_uni();
    auto recv = must(co_await std::move(a), "accept_uni");
    auto text = read_all(recv);
    got.add("uni:" + must(co_await std::move(text), "read"));
  }, asio::detached);
  asio::co_spawn(loop.executor(), [&, server]() -> asio::awaitable<void> {
    auto a = server.accept_bi();
    auto [send, recv] = must(co_await std::move(a), "accept_bi");
    auto text = read_all(recv);
    got.add("bi:" + must(co_await std::move(text), "read"));
  }, asio::detached);

  struct Held {
    std::optional<quic::QuicSendStream> encoder, decoder, unknown;
  } held;
  // (Byte lists are built outside the coroutine: g++ 12 mishandles braced
  // initializer lists inside co_await expressions.)
  const std::vector<Bytes> wire = {
      {0x02, 'e'}, {0x03, 'd'}, {0x17, 'u'},
      {0x40, 0x54, 0x04, 'x'},  // another session
      {0x40},                   // ends inside its type
      {0x40},                   // reset inside its type
      {0x01, 0x00},             // a HEADERS frame: not a session stream
      {0x40, 0x41, 0x04, 'x'},  // another session
  };
  loop.run([&]() -> asio::awaitable<void> {
    held.encoder = co_await raw_uni(raw, wire[0], false);
    held.decoder = co_await raw_uni(raw, wire[1], false);
    held.unknown = co_await raw_uni(raw, wire[2], false);
    co_await raw_uni(raw, wire[3], true);
    co_await raw_uni(raw, wire[4], true);
    auto reset = co_await raw_uni(raw, wire[5], false);
    must(reset.reset(0), "raw reset");
    co_await raw_bi(raw, wire[6]);
    co_await raw_bi(raw, wire[7]);
  }());
  ASSERT_TRUE(events->wait("failed to decode stream header", 3));
  ASSERT_TRUE(events->wait("stream closed before its header"));
  ASSERT_TRUE(events->wait("ignoring unknown unidirectional stream"));
  ASSERT_TRUE(events->wait("ignoring unknown bidirectional stream"));
  EXPECT_TRUE(got.wait(0).empty());  // nothing surfaced

  // The skipped streams were logged with their details.
  auto decode = events->find("failed to decode stream header");
  std::multiset<std::string> failures;
  for (const auto& r : decode) {
    EXPECT_EQ(r.level, log::Level::warn);
    failures.insert(*r.field("direction") + " " + *r.field("err"));
  }
  EXPECT_EQ(failures, (std::multiset<std::string>{"unidirectional unknown session",
                                                  "bidirectional unknown session",
                                                  "unidirectional read error: stream finished early (0 bytes read)"}));
  EXPECT_EQ(events->find("stream closed before its header")[0].level, log::Level::debug);
  EXPECT_EQ(events->find("stream closed before its header")[0].field("direction"), "unidirectional");
  EXPECT_EQ(events->find("ignoring unknown unidirectional stream")[0].field("typ"), "0x17");
  EXPECT_EQ(events->find("ignoring unknown bidirectional stream")[0].field("typ"), "0x1");

  // The session's own streams still come through, to the accepts that waited.
  loop.run([&]() -> asio::awaitable<void> {
    co_await raw_uni(raw, cat(kUniHeader, "ok"), true);
    co_await raw_bi(raw, cat(kBiHeader, "ok"));
  }());
  auto results = got.wait(2);
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"bi:ok", "uni:ok"}));

  loop.run([&]() -> asio::awaitable<void> {
    // The unknown stream was released (stopped with code 0), the QPACK streams
    // were not: they still take data.
    auto stopped = held.unknown->stopped();
    EXPECT_EQ(must(co_await std::move(stopped), "stopped"), std::optional<std::uint64_t>(0));
    for (auto* s : {&*held.encoder, &*held.decoder}) {
      auto w = s->write_all(shared("more"));
      auto written = co_await std::move(w);
      EXPECT_TRUE(written);
    }
  }());
}

// A stream whose header is slow does not hold back one that arrives later.
TEST(IncomingStreams, HeaderReadsRunSideBySide) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    Session server = ends.server.session(co_await asio::this_coro::executor);
    quic::QuicConnection raw = ends.client.conn;
    const Bytes type_start{0x40}, header_rest{0x54, 0x00, 's'};
    quic::QuicSendStream slow = co_await raw_uni(raw, type_start, false);
    quic::QuicSendStream fast = co_await raw_uni(raw, cat(kUniHeader, "fast"), true);
    auto first = server.accept_uni();
    RecvStream a = must(co_await std::move(first), "accept_uni");
    EXPECT_EQ(a.id(), fast.id());
    auto rest = slow.write_all(shared(header_rest));
    must(co_await std::move(rest), "raw write");
    must(slow.finish(), "raw finish");
    auto second = server.accept_uni();
    RecvStream b = must(co_await std::move(second), "accept_uni");
    EXPECT_EQ(b.id(), slow.id());
    auto text = read_all(b);
    EXPECT_EQ(must(co_await std::move(text), "read"), "s");
  }());
}

// Header reads advance only while an accept waits. Two headers started while
// one waited stop after their first byte; their rest arrives once the waiter
// has left and is left unread (one of them, not a WebTransport stream, would be
// logged and released by its read); the next accept resumes both, losing nothing.
TEST(IncomingStreams, HeaderReadsPauseWhileNobodyWaits) {
  ScopedEventLog events;
  // One thread: the completion of a read runs before anything the transport
  // does after delivering its bytes, such as the acknowledgement awaited below.
  Loop loop(1);
  Pair pair(loop);
  const Bytes type_start{0x40}, odd_rest{0x00}, slow_rest{0x41, 0x00, 'p'};
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    Session server = ends.server.session(co_await asio::this_coro::executor);
    quic::QuicConnection raw = ends.client.conn;
    auto odd = co_await raw_bi(raw, type_start, false);
    auto slow = co_await raw_bi(raw, type_start, false);
    auto fast = co_await raw_bi(raw, cat(kBiHeader, "f"));
    auto first = server.accept_bi();
    auto [fast_send, fast_recv] = must(co_await std::move(first), "accept_bi");
    EXPECT_EQ(fast_recv.id(), fast.first.id());

    // Nobody waits now. Acknowledged one after the other, so that the paused
    // reads resume in this order.
    co_await finish_acked(odd.first, odd_rest);
    co_await finish_acked(slow.first, slow_rest);
    EXPECT_TRUE(events->find("ignoring unknown bidirectional stream").empty());

    auto second = server.accept_bi();
    auto [send, recv] = must(co_await std::move(second), "accept_bi");
    EXPECT_EQ(recv.id(), slow.first.id());
    EXPECT_EQ(events->find("ignoring unknown bidirectional stream").size(), 1u);
    auto text = read_all(recv);
    EXPECT_EQ(must(co_await std::move(text), "read"), "p");
  }());
}

// While nobody waits, no stream is taken from the connection: the pull the
// last waiter left behind is given up, and the stream stays with QUIC (where a
// direct accept on the connection finds it).
TEST(IncomingStreams, NoStreamIsTakenWhileNobodyWaits) {
  Loop loop(1);  // the given-up pull is withdrawn before the peer's next stream can arrive
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    Session server = ends.server.session(co_await asio::this_coro::executor);
    quic::QuicConnection raw = ends.client.conn;
    co_await raw_uni(raw, cat(kUniHeader, "1"), true);
    auto first = server.accept_uni();
    must(co_await std::move(first), "accept_uni");
    // Nobody waits now; the session pulled once more while its waiter was there.
    auto later = co_await raw_uni(raw, cat(kUniHeader, "2"), true);
    co_await raw_uni(raw, cat(kUniHeader, "3"), true);
    auto direct = ends.server.conn.accept_uni();
    auto stream = must(co_await std::move(direct), "direct accept_uni");
    EXPECT_EQ(stream.id(), later.id());
  }());
}

// A cancelled accept ends with a value: no exception leaves it.
TEST(IncomingStreams, CancelledAcceptThrowsNothing) {
  Loop loop(1);  // the cancellation is emitted on the thread the accept runs on
  Pair pair(loop);
  Ends ends = loop.run(pair.connect());
  Session server = loop.run([&]() -> asio::awaitable<Session> {
    co_return ends.server.session(co_await asio::this_coro::executor);
  }());
  for (const bool bi : {false, true}) {
    SCOPED_TRACE(bi ? "accept_bi" : "accept_uni");
    auto accept = [](Session s, bool bi) -> asio::awaitable<std::string> {
      if (bi) {
        auto a = s.accept_bi();
        auto r = co_await std::move(a);
        co_return r ? std::string("stream") : r.error().text();
      }
      auto a = s.accept_uni();
      auto r = co_await std::move(a);
      co_return r ? std::string("stream") : r.error().text();
    };
    auto [thrown, text] = loop.run_cancelled(accept(server, bi));
    EXPECT_FALSE(thrown);
    EXPECT_EQ(text, "connection error: closed");
  }
  // Nothing was lost: the next accept still gets the next stream.
  loop.run([&]() -> asio::awaitable<void> {
    co_await raw_uni(ends.client.conn, cat(kUniHeader, "u"), true);
    auto a = server.accept_uni();
    auto recv = must(co_await std::move(a), "accept_uni");
    auto text = read_all(recv);
    EXPECT_EQ(must(co_await std::move(text), "read"), "u");
  }());
}

TEST(IncomingStreams, TwoWaitersGetOneStreamEach) {
  Results<std::pair<std::uint64_t, std::string>> got;  // outlives the loop's threads
  Loop loop;
  Pair pair(loop);
  Ends ends = loop.run(pair.connect());
  auto [client, server] = loop.run([&]() -> asio::awaitable<std::pair<Session, Session>> {
    auto ex = co_await asio::this_coro::executor;
    co_return std::pair{ends.client.session(ex), ends.server.session(ex)};
  }());
  for (Session handle : {server, server.clone()}) {
    asio::co_spawn(loop.executor(), [&got, handle]() -> asio::awaitable<void> {
      auto a = handle.accept_uni();
      auto recv = must(co_await std::move(a), "accept_uni");
      auto text = read_all(recv);
      got.add({recv.id(), must(co_await std::move(text), "read")});
    }, asio::detached);
  }
  auto send_one = [&](std::string payload) {
    loop.run([&]() -> asio::awaitable<void> {
      auto open = client.open_uni();
      SendStream s = must(co_await std::move(open), "open_uni");
      auto w = s.write_all(shared(payload));
      must(co_await std::move(w), "write");
      must(s.finish(), "finish");
    }());
  };
  send_one("1");
  EXPECT_EQ(got.wait(1).size(), 1u);
  send_one("2");
  auto both = got.wait(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[0].first, both[1].first);
  std::set<std::string> payloads{both[0].second, both[1].second};
  EXPECT_EQ(payloads, (std::set<std::string>{"1", "2"}));
}

TEST(IncomingStreams, EveryWaiterFailsWhenTheConnectionCloses) {
  Results<std::string> got;  // outlives the loop's threads
  Loop loop;
  Pair pair(loop);
  Ends ends = loop.run(pair.connect());
  auto [client, server] = loop.run([&]() -> asio::awaitable<std::pair<Session, Session>> {
    auto ex = co_await asio::this_coro::executor;
    co_return std::pair{ends.client.session(ex), ends.server.session(ex)};
  }());
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(loop.executor(), [&got, server]() -> asio::awaitable<void> {
      auto a = server.accept_bi();
      auto r = co_await std::move(a);
      got.add(r ? std::string("stream") : r.error().text());
    }, asio::detached);
  }
  loop.run([&]() -> asio::awaitable<void> {
    client.close(3, as_bytes("x"));
    co_return;
  }());
  const std::string closed = "webtransport error: closed: code=3 reason=x";
  EXPECT_EQ(got.wait(3), (std::vector<std::string>{closed, closed, closed}));
}

// Datagrams of another session, or too short for a prefix, are never returned.
TEST(Datagrams, ForeignAndShortOnesAreDropped) {
  Loop loop;
  Pair pair(loop);
  const std::vector<Bytes> datagrams = {{0x01, 'o'}, {}, {0x40}, {0x00, 'm', 'i', 'n', 'e'}};
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    Session server = ends.server.session(co_await asio::this_coro::executor);
    quic::QuicConnection raw = ends.client.conn;
    for (const Bytes& d : datagrams) must(raw.send_datagram(d), "raw datagram");
    auto read = server.read_datagram();
    EXPECT_EQ(text(must(co_await std::move(read), "read_datagram")), "mine");
  }());
}

}  // namespace
}  // namespace wt::session::test
