// Exported keying material: the WebTransport Exporter Context, its limits, and the exporter on a
// live session (the same bytes at both ends, others for another label or context).
#include <gtest/gtest.h>

#include "fixture.h"
#include "session/keying_material.h"

namespace wt::session::test {
namespace {

using Kind = KeyingMaterialError::Kind;

// The session id takes eight big-endian bytes, then come a length byte and the label, then a
// length byte and the context. {4, "ab", "xyz"} gives 8 + 1 + 2 + 1 + 3 = 15 bytes. An empty
// context still gets its zero length byte. The last row uses the largest id a QUIC varint can hold
// and shows that the id is written as a plain integer, without varint length bits.
TEST(ExporterContext, SessionIdThenLengthPrefixedLabelAndContext) {
  struct Case {
    std::uint64_t session_id;
    std::string label, context;
    Bytes expected;
  } cases[] = {
      {0, "a", "", {0, 0, 0, 0, 0, 0, 0, 0, 1, 'a', 0}},
      {4, "ab", "xyz", {0, 0, 0, 0, 0, 0, 0, 4, 2, 'a', 'b', 3, 'x', 'y', 'z'}},
      {(std::uint64_t{1} << 62) - 1, "l", "c", {0x3f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 'l', 1, 'c'}},
  };
  for (const auto& c : cases) {
    // The export length, 32 here, leaves no trace in the returned bytes.
    auto context = exporter_context(c.session_id, as_bytes(c.label), as_bytes(c.context), 32);
    ASSERT_TRUE(context) << c.label;
    EXPECT_EQ(*context, c.expected) << c.label;
  }
  // The longest label and context fit their length bytes.
  const std::string max(255, 'm');
  auto longest = exporter_context(0, as_bytes(max), as_bytes(max), 4096);
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->size(), 8u + 1 + 255 + 1 + 255);
}

// Each row breaks one limit and keeps the other two inputs valid, so the reported kind can be tied
// to that check. The lengths 0 and 4097 sit one step outside the range on either side, as do
// labels of 0 and 256 bytes.
TEST(ExporterContext, LimitsAreCheckedWithTheirTexts) {
  const std::string long_text(256, 'x');
  struct Case {
    std::string label, context;
    std::size_t length;
    Kind kind;
    const char* text;
  } cases[] = {
      {"", "", 32, Kind::InvalidLabel, "keying material label must be 1 to 255 bytes"},
      {long_text, "", 32, Kind::InvalidLabel, "keying material label must be 1 to 255 bytes"},
      {"a", long_text, 32, Kind::InvalidContext, "keying material context must be at most 255 bytes"},
      {"a", "", 0, Kind::InvalidLength, "keying material length must be 1 to 4096"},
      {"a", "", 4097, Kind::InvalidLength, "keying material length must be 1 to 4096"},
  };
  for (const auto& c : cases) {
    auto context = exporter_context(0, as_bytes(c.label), as_bytes(c.context), c.length);
    ASSERT_FALSE(context) << c.text;
    EXPECT_EQ(context.error().kind(), c.kind);
    EXPECT_EQ(context.error().text(), c.text);
  }
  // A failed export shows the session's or the exporter's own text.
  const SessionError lost = SessionError::connection(quic::ConnectionError::locally_closed());
  EXPECT_EQ(KeyingMaterialError::session(lost).text(), "connection error: closed");
  EXPECT_EQ(KeyingMaterialError::exporter({quic::KeyingMaterialError::Kind::TlsFailure, {}, "no"}).text(),
            "TLS exporter failed: no");
}

TEST(SessionKeyingMaterial, BothEndsAgreeAndInputsSeparate) {
  Loop loop;
  Pair pair(loop);
  loop.run([&]() -> asio::awaitable<void> {
    Ends ends = co_await pair.connect();
    auto ex = co_await asio::this_coro::executor;
    Session client = ends.client.session(ex);
    Session server = ends.server.session(ex);
    // Each awaitable is a named local: g++ 12 may destroy temporaries of a co_await twice.
    auto exported = [](const Session& s, std::string_view label, std::string_view context,
                       std::size_t n) -> asio::awaitable<Result<Bytes, KeyingMaterialError>> {
      auto op = s.export_keying_material(as_bytes(label), as_bytes(context), n);
      co_return co_await std::move(op);
    };
    // The op variable is assigned again for each export, after its previous awaitable was moved
    // from and awaited. The first result is the reference for the comparisons below.
    auto op = exported(client, "chat", "room 1", 32);
    Bytes mine = must(co_await std::move(op), "client");
    op = exported(server, "chat", "room 1", 32);
    EXPECT_EQ(must(co_await std::move(op), "server"), mine);
    EXPECT_EQ(mine.size(), 32u);
    op = exported(client, "chat2", "room 1", 32);
    EXPECT_NE(must(co_await std::move(op), "label"), mine);
    op = exported(client, "chat", "room 2", 32);
    EXPECT_NE(must(co_await std::move(op), "context"), mine);
    // The label and context are length-prefixed: moving a byte from one to the other changes it.
    op = exported(client, "chatr", "oom 1", 32);
    // Both pairs join to "chatroom 1"; the length bytes 4 and 6 against 5 and 5 keep them apart.
    EXPECT_NE(must(co_await std::move(op), "shifted"), mine);
    op = exported(client, "chat", "room 1", 4096);
    EXPECT_EQ(must(co_await std::move(op), "longest").size(), 4096u);

    // The session is still open here, so the refusal comes from the label.
    op = exported(client, "", "", 32);
    auto refused = co_await std::move(op);
    EXPECT_FALSE(refused);
    // A gtest ASSERT expands to a plain return, which a coroutine must not contain, hence EXPECT
    // followed by co_return.
    if (refused) co_return;
    EXPECT_EQ(refused.error().kind(), Kind::InvalidLabel);

    client.close(5, as_bytes("bye"));
    auto closed = server.closed();
    // Wait until the server has seen the close. Without this the export could run while the close
    // is still on its way, and succeed.
    co_await std::move(closed);
    op = exported(server, "chat", "room 1", 32);
    auto late = co_await std::move(op);
    EXPECT_FALSE(late);
    if (late) co_return;
    EXPECT_EQ(late.error().kind(), Kind::Session);
    EXPECT_EQ(late.error().text(), "webtransport error: closed: code=5 reason=bye");
  }());
}

}  // namespace
}  // namespace wt::session::test
