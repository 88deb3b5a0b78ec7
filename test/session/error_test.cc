// Error conversions, texts and the close reason cell.
#include <gtest/gtest.h>

#include "codec/error.h"
#include "session/error.h"
#include "session/stream_header.h"
#include "session/utf8_lossy.h"

namespace wt::session {
namespace {

using quic::ConnectionError;
// Start of the code range that maps to 32-bit WebTransport codes. One value is skipped after every
// 30 codes, so code n sits at kFirst + n + n / 30: code 30 lands on kFirst + 31, and code
// 4294967295 on kFirst + 0x108888888 - 1.
constexpr std::uint64_t kFirst = 0x52E4A40FA8DB;

SessionError locally_closed() { return SessionError::connection(ConnectionError::locally_closed()); }

// The table covers both edges of the range. One step below kFirst or one past its last value, the
// error stays a connection error and the text shows the raw code. Reasons are bytes from the peer,
// so an invalid 0xFF appears as U+FFFD in the text. That literal is split in two because the b
// would otherwise be read as a hex digit of the escape.
TEST(SessionErrorConversion, ApplicationCloseCodes) {
  struct Case {
    std::uint64_t code;
    std::string reason;
    std::string text;
  } cases[] = {
      {kFirst, "bye", "webtransport error: closed: code=0 reason=bye"},
      {kFirst + 7, "", "webtransport error: closed: code=7 reason="},
      {kFirst + 31, "x", "webtransport error: closed: code=30 reason=x"},
      {kFirst + 0x108888888 - 1, "", "webtransport error: closed: code=4294967295 reason="},
      {kFirst - 1, "bye", "connection error: closed by peer: bye (code " + std::to_string(kFirst - 1) + ")"},
      {kFirst + 0x108888888, "", "connection error: closed by peer: code " + std::to_string(kFirst + 0x108888888)},
      {kFirst, "a\xFF" "b", "webtransport error: closed: code=0 reason=a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : cases) {
    auto e = SessionError::from_connection(ConnectionError::application_closed(c.code, c.reason));
    EXPECT_EQ(e.text(), c.text) << c.code;
  }
  // Other kinds stay connection errors whatever their code.
  auto transport = SessionError::from_connection(ConnectionError{ConnectionError::Kind::ConnectionClosed, kFirst, ""});
  // The code is kFirst, which would map to code 0 if the number alone decided; the kind has to be
  // checked first.
  EXPECT_EQ(transport.kind(), SessionError::Kind::ConnectionError);
  EXPECT_EQ(locally_closed().text(), "connection error: closed");
}

TEST(SessionErrorText, EveryKind) {
  // The timeout behind this error is not repeated in the text, which ends at "connection lost".
  const quic::WriteError lost = quic::WriteError::connection_lost(ConnectionError::of(ConnectionError::Kind::TimedOut));
  // Both halves are owned strings, so they stay valid after the temporary errors that produced
  // them are gone.
  const std::pair<std::string, std::string> cases[] = {
      {WebTransportError::unknown_session().text(), "unknown session"},
      {WebTransportError::read_error(quic::ReadExactError::finished_early(1)).text(),
       "read error: stream finished early (1 bytes read)"},
      {WebTransportError::write_error(lost).text(), "write error: connection lost"},
      {SessionError::send_datagram({quic::SendDatagramError::Kind::TooLarge, {}}).text(),
       "send datagram error: datagram too large"},
      {WriteError::stopped(30).text(), "STOP_SENDING: 30"},
      {WriteError::invalid_stopped(codec::VarInt::from_u32(0)).text(), "invalid STOP_SENDING: 0"},
      {WriteError(locally_closed()).text(), "session error: connection error: closed"},
      {WriteError::closed_stream().text(), "stream closed"},
      {ReadError(locally_closed()).text(), "session error: connection error: closed"},
      {ReadError::reset(7).text(), "RESET_STREAM: 7"},
      {ReadError::invalid_reset(codec::VarInt::from_u32(0)).text(), "invalid RESET_STREAM: 0"},
      {ReadError::closed_stream().text(), "stream already closed"},
      {ReadError::illegal_ordered_read().text(), "ordered read on unordered stream"},
      {ClosedStream{}.text(), "stream closed"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(CloseReason, FirstRecordWinsAndMapReplacesOnlyConnectionLevel) {
  CloseReason reason;
  const SessionError conn_error = SessionError::connection(ConnectionError::of(ConnectionError::Kind::TimedOut));
  // This and too_large are both datagram errors and differ only in the inner kind: a lost
  // connection is replaced by the recorded reason, while an oversized datagram is the caller's own
  // problem and must stay visible.
  const SessionError lost_datagram = SessionError::send_datagram({quic::SendDatagramError::Kind::ConnectionLost, {}});
  const SessionError too_large = SessionError::send_datagram({quic::SendDatagramError::Kind::TooLarge, {}});
  const SessionError read = WebTransportError::read_error(quic::ReadExactError::finished_early(0));
  const SessionError unknown = WebTransportError::unknown_session();
  // Already a close, but with another code and reason than the recorded one, which shows that map
  // replaces it too.
  const SessionError closed = WebTransportError::closed(3, "other");

  EXPECT_FALSE(reason.get());
  EXPECT_EQ(reason.map(conn_error), conn_error);  // nothing recorded: unchanged

  const SessionError peer = WebTransportError::closed(7, "bye");
  EXPECT_TRUE(reason.record(peer));
  // A later record returns false and leaves the cell as it was, so callers can tell whether theirs
  // was the one kept.
  EXPECT_FALSE(reason.record(locally_closed()));
  EXPECT_EQ(reason.get(), peer);

  for (const auto& e : {conn_error, lost_datagram, closed}) EXPECT_EQ(reason.map(e), peer) << e.text();
  for (const auto& e : {too_large, read, unknown}) EXPECT_EQ(reason.map(e), e) << e.text();
}

// One U+FFFD stands for the longest run that could still begin a valid character. F0 90 80 is such
// a run and gives one. ED cannot be followed by A0, nor F4 by 90, so there each byte is replaced
// separately. A valid byte after a broken sequence, such as the parenthesis, is kept.
TEST(Utf8Lossy, ReplacesMaximalSubparts) {
  const std::pair<std::string, std::string> cases[] = {
      {"bye", "bye"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xC3(", "\xEF\xBF\xBD("},
      {"\xF0\x90\x80", "\xEF\xBF\xBD"},                                  // truncated 4-byte form: one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // a surrogate: three
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(utf8_lossy(as_bytes(in)), want);
}

TEST(Utf8Prefix, CutsOnACharacterBoundary) {
  // These take 2, 3 and 4 bytes in UTF-8.
  const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
  auto times = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // Both max and kept count bytes, not characters. For "a" and two euro signs with max 6, the
  // characters end at bytes 1, 4 and 7, so 4 bytes are kept.
  const struct {
    std::string text;
    std::size_t max;
    std::size_t kept;
  } cases[] = {
      {"", 4, 0},
      {"abcd", 4, 4},                      // fits exactly
      {"abcde", 4, 4},                     // ASCII: cut anywhere
      {times(e_acute, 3), 5, 4},           // a 2-byte character would be split: dropped whole
      {"a" + times(euro, 2), 6, 4},        // 3-byte: cut after the first euro sign
      {"a" + smile, 4, 1},                 // 4-byte, three bytes in: dropped whole
      {smile + "a", 4, 4},                 // ends right after it
      {times(e_acute, 600), 1024, 1024},   // 1200 bytes cut to 512 characters
      {times(euro, 400), 1024, 1023},      // 341 whole euro signs
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_prefix(c.text, c.max), std::string_view(c.text).substr(0, c.kept)) << c.text.size() << "/" << c.max;
  }
}

TEST(StreamHeaders, BytesForSessionZeroAndFour) {
  // The stream type 0x41 exceeds 63, the largest one-byte varint, so it takes two bytes with the
  // length marked in the top bits: 0x40 0x41. The session ID follows as its own varint.
  EXPECT_EQ(bi_stream_header(codec::VarInt::from_u32(0)), (Bytes{0x40, 0x41, 0x00}));
  EXPECT_EQ(uni_stream_header(codec::VarInt::from_u32(0)), (Bytes{0x40, 0x54, 0x00}));
  EXPECT_EQ(datagram_prefix(codec::VarInt::from_u32(0)), (Bytes{0x00}));
  EXPECT_EQ(bi_stream_header(codec::VarInt::from_u32(4)), (Bytes{0x40, 0x41, 0x04}));
  EXPECT_EQ(uni_stream_header(codec::VarInt::from_u32(4)), (Bytes{0x40, 0x54, 0x04}));
  // The datagram prefix is the Quarter Stream ID.
  EXPECT_EQ(datagram_prefix(codec::VarInt::from_u32(4)), (Bytes{0x01}));
  // 400 / 4 is 100 (0x64), again too large for one byte, so the prefix grows to two.
  EXPECT_EQ(datagram_prefix(codec::VarInt::from_u32(400)), (Bytes{0x40, 0x64}));
}

}  // namespace
}  // namespace wt::session
