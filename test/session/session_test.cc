// The session road over loopback QUIC, both directions of every operation.
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "fixture.h"

namespace wt::session::test {
namespace {

TEST(SessionRoad, StreamsAndDatagramsBothWays) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    auto ex = co_await asio::this_coro::executor;
    Session client = ends.client.session(ex);
    Session server = ends.server.session(ex);
    EXPECT_EQ(client.session_id().value(), 0u);
    EXPECT_EQ(server.session_id().value(), 0u);
    EXPECT_FALSE(client.protocol());
    EXPECT_EQ(client.status(), 200);

    // Each side opens one bidirectional stream and the other echoes on it.
    for (int i = 0; i < 2; ++i) {
      Session& opener = i == 0 ? client : server;
      Session& acceptor = i == 0 ? server : client;
      auto open = opener.open_bi();
      auto [send, recv] = must(co_await std::move(open), "open_bi");
      auto w = send.write_all(shared("ping"));
      must(co_await std::move(w), "write");
      must(send.finish(), "finish");
      auto accept = acceptor.accept_bi();
      auto [psend, precv] = must(co_await std::move(accept), "accept_bi");
      EXPECT_EQ(psend.id(), send.id());
      auto got = read_all(precv);
      EXPECT_EQ(must(co_await std::move(got), "read"), "ping");
      auto reply = psend.write_all(shared("pong"));
      must(co_await std::move(reply), "reply");
      must(psend.finish(), "finish reply");
      auto back = read_all(recv);
      EXPECT_EQ(must(co_await std::move(back), "read reply"), "pong");
      // The stream header is the session's, not the application's: the counts start after it.
      EXPECT_EQ(send.stats().bytes_written, 4u);
      EXPECT_EQ(precv.stats().bytes_received, 4u);
      EXPECT_EQ(precv.stats().bytes_read, 4u);
      EXPECT_EQ(psend.stats().bytes_written, 4u);
      EXPECT_EQ(recv.stats().bytes_read, 4u);
    }
    // And one unidirectional stream each way.
    for (int i = 0; i < 2; ++i) {
      Session& opener = i == 0 ? client : server;
      Session& acceptor = i == 0 ? server : client;
      auto open = opener.open_uni();
      SendStream send = must(co_await std::move(open), "open_uni");
      auto w = send.write_all(shared("one-way"));
      must(co_await std::move(w), "write");
      must(send.finish(), "finish");
      auto accept = acceptor.accept_uni();
      RecvStream recv = must(co_await std::move(accept), "accept_uni");
      auto got = read_all(recv);
      EXPECT_EQ(must(co_await std::move(got), "read"), "one-way");
      EXPECT_EQ(send.stats().bytes_written, 7u);
      EXPECT_EQ(recv.stats().bytes_received, 7u);
      EXPECT_EQ(recv.stats().bytes_read, 7u);
    }
    // Datagrams: a copy of a handle is the same session.
    Session client2 = client.clone();
    EXPECT_GT(client2.max_datagram_size(), 0u);
    EXPECT_EQ(client2.max_datagram_size() + 1, *ends.client.conn.max_datagram_size());
    for (int i = 0; i < 2; ++i) {
      Session& from = i == 0 ? client2 : server;
      Session& to = i == 0 ? server : client;
      const std::string payload = i == 0 ? "up" : "down";
      must(from.send_datagram(as_bytes(payload)), "send_datagram");
      auto read = to.read_datagram();
      Bytes got = must(co_await std::move(read), "read_datagram");
      EXPECT_EQ(text(got), payload);
    }
    client.close(0, {});
    auto closed = server.closed();
    EXPECT_EQ((co_await std::move(closed)).text(), "webtransport error: closed: code=0 reason=");
  }());
}

}  // namespace
}  // namespace wt::session::test

namespace wt::session::test {
namespace {

// With datagrams off on both ends the session offers none and says why.
TEST(SessionDatagrams, DisabledTransport) {
  quic::TransportConfig no_datagrams;
  no_datagrams.datagram_receive_buffer = 0;
  Loop loop;
  Pair pair(loop, no_datagrams);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    Session client = ends.client.session(co_await asio::this_coro::executor);
    EXPECT_EQ(client.max_datagram_size(), 0u);
    auto sent = client.send_datagram(as_bytes("x"));
    EXPECT_FALSE(sent);
    if (!sent) {
      EXPECT_EQ(sent.error().kind(), SessionError::Kind::SendDatagramError);
      EXPECT_EQ(sent.error().text().rfind("send datagram error: ", 0), 0u) << sent.error().text();
    }
  }());
}

// A datagram read or a stream open cancelled while it waits ends with an error value: nothing is
// thrown out of the session layer, and the session keeps working.
TEST(SessionCancellation, WaitingDatagramReadAndOpenEndWithValues) {
  quic::TransportConfig one_bidi;
  one_bidi.max_concurrent_bidi_streams = 1;  // the CONNECT stream's: an open_bi waits for credit
  Loop loop(1);                              // the cancellation is emitted on the thread the call runs on
  Pair pair(loop, one_bidi);
  Ends ends = loop.run(pair.connect());
  Session client = loop.run([&]() -> asio::awaitable<Session> {
    co_return ends.client.session(co_await asio::this_coro::executor);
  }());
  using Op = asio::awaitable<std::string> (*)(Session);
  const std::pair<const char*, Op> cases[] = {
      {"read_datagram",
       [](Session s) -> asio::awaitable<std::string> {
         auto read = s.read_datagram();
         auto r = co_await std::move(read);
         co_return r ? std::string("datagram") : r.error().text();
       }},
      {"open_bi",
       [](Session s) -> asio::awaitable<std::string> {
         auto open = s.open_bi();
         auto r = co_await std::move(open);
         co_return r ? std::string("stream") : r.error().text();
       }},
  };
  for (const auto& [name, op] : cases) {
    SCOPED_TRACE(name);
    auto [thrown, text] = loop.run_cancelled(op(client));
    EXPECT_FALSE(thrown);
    EXPECT_EQ(text, "connection error: closed");
  }
  // The session still works: a datagram sent by the peer is read.
  loop.run([&]() -> asio::awaitable<void> {
    Session server = ends.server.session(co_await asio::this_coro::executor);
    EXPECT_TRUE(server.send_datagram(as_bytes("d")));
    auto read = client.read_datagram();
    auto got = co_await std::move(read);
    EXPECT_TRUE(got);
    if (got) {
      EXPECT_EQ(text(*got), "d");
    }
  }());
}

}  // namespace
}  // namespace wt::session::test
