/*
 * Checks how a Settings map is written to and read from an HTTP/3 control stream. The encoding
 * tests fill a map, encode it and inspect the bytes. The reading tests assemble a stream with
 * control() and frame(), serve it through a MemoryRecvStream, drive Settings::read to completion
 * with test::run, and compare the resulting map or error text. The larger read tests run each
 * input twice, whole and one byte at a time, so results cannot depend on how the transport splits
 * data. The remaining tests pin down the session limit derived from a map and the debug text of
 * settings and errors.
 */
#include "codec/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/memory_stream.h"
#include "wire.h"

namespace wt::codec {
namespace {

using test::MemoryRecvStream;
using testing::cat;
using testing::repeat;
using testing::vi;

// Values must fit a VarInt, because value() is taken from the from_u64 result without a check.
// VarInt::MAX_VALUE is the largest usable entry.
Settings make(std::initializer_list<std::pair<Setting, std::uint64_t>> entries) {
  Settings s;
  for (auto [id, value] : entries) s.insert(id, VarInt::from_u64(value).value());
  return s;
}

// The bytes of a control stream preamble: CONTROL, then the given frames.
Bytes control(std::initializer_list<Bytes> frames) { return cat({vi(0x00), cat(frames)}); }
// The length is computed from the payload, so this builds well-formed frames only: frame(0x04,
// {0x33, 1}) gives 04 02 33 01. Cases with a short or oversized payload spell out type and length
// with cat instead.
Bytes frame(std::uint64_t type, const Bytes& payload) { return cat({vi(type), vi(payload.size()), payload}); }

TEST(Settings, EnableWebTransportEncodesTheSevenSettings) {
  Settings s;
  s.enable_webtransport(1);
  // The leading byte stands for data already in the buffer; encode has to append after it and
  // leave it intact.
  Bytes out = {0xEE};
  s.encode(out);
  // 37 is the 1 byte already present, 3 bytes of stream type, frame type and length, and 33 bytes
  // of pairs (5+2+2+5+9+5+5). The length byte 0x21 checked next is that same 33.
  ASSERT_EQ(out.size(), 37u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0xEE, 0x00, 0x04, 0x21}));

  // The pairs in whatever order the map gave them, each kept in its wire form.
  std::multiset<Bytes> pairs;
  // Positions count from the start of the payload, which is why 4 is added back when slicing out
  // below.
  Cursor c(ByteView(out).subspan(4));
  while (!c.empty()) {
    const std::size_t start = c.position();
    // A failed decode must leave the test here, since a cursor that stops advancing would keep the
    // loop running.
    ASSERT_TRUE(VarInt::decode(c));
    ASSERT_TRUE(VarInt::decode(c));
    pairs.insert(Bytes(out.begin() + 4 + start, out.begin() + 4 + c.position()));
  }
  // The top two bits of an integer's first byte give its length. 16384 is one too large for two
  // bytes, so it becomes 80 00 40 00; 0x2B603742 fits in 30 bits and starts with 0x2B | 0x80 =
  // 0xAB; 0xC671706A needs more than 30 bits and takes eight bytes.
  const std::multiset<Bytes> expected = {
      {0x06, 0x80, 0x00, 0x40, 0x00},
      {0x08, 0x01},
      {0x33, 0x01},
      {0x80, 0xFF, 0xD2, 0x77, 0x01},
      {0xC0, 0x00, 0x00, 0x00, 0xC6, 0x71, 0x70, 0x6A, 0x01},
      {0xAB, 0x60, 0x37, 0x43, 0x01},
      {0xAB, 0x60, 0x37, 0x42, 0x01},
  };
  EXPECT_EQ(pairs, expected);
}

TEST(Settings, EnableWebTransportReplacesEarlierValues) {
  // Both identifiers are among those enable_webtransport sets, so a size of 7 afterwards shows
  // that they were overwritten, not added a second time. The two QPACK settings must stay absent
  // rather than appear as zero.
  Settings s = make({{Setting::ENABLE_DATAGRAM, 0}, {Setting::WEBTRANSPORT_MAX_SESSIONS, 9}});
  s.enable_webtransport(3);
  EXPECT_EQ(s.size(), 7u);
  EXPECT_EQ(s.get(Setting::ENABLE_DATAGRAM), VarInt::from_u32(1));
  EXPECT_EQ(s.get(Setting::WEBTRANSPORT_MAX_SESSIONS), VarInt::from_u32(3));
  EXPECT_EQ(s.get(Setting::WEBTRANSPORT_MAX_SESSIONS_DEPRECATED), VarInt::from_u32(3));
  EXPECT_EQ(s.get(Setting::QPACK_MAX_TABLE_CAPACITY), std::nullopt);
  EXPECT_EQ(s.get(Setting::QPACK_BLOCKED_STREAMS), std::nullopt);
}

TEST(Settings, EncodeThenReadRoundTrips) {
  // Zero must survive as a stored value, and 0xFFFFFFFF no longer fits the four-byte integer form,
  // so it is carried in eight bytes.
  for (std::uint32_t sessions : {1u, 0u, 0xFFFFFFFFu}) {
    Settings s;
    s.enable_webtransport(sessions);
    s.insert(Setting(VarInt::from_u32(0x02)), VarInt::MAX);  // unknown identifiers survive
    Bytes wire;
    s.encode(wire);
    // SIZE_MAX hands over all that is available at once; 1 splits each multi-byte integer across
    // several reads.
    for (std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
      MemoryRecvStream stream(wire, chunk);
      auto r = test::run(Settings::read(stream));
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, s);
      EXPECT_EQ(r->supports_webtransport(), sessions);
    }
  }
}

// What the stream does after its last byte: finish normally, or fail as if the peer had reset it.
enum class End { Finish, Fail };

struct ReadCase {
  const char* name;
  // The complete stream, including the leading stream type, so that a case can also get that type
  // wrong or cut it short.
  Bytes wire;
  End end;
  // Display text of the expected error; empty for success.
  std::string error;
  // On success, the expected map.
  Settings expected = {};
};

// Successful reads come first, then failures. A reset while reading the stream type or a frame
// header counts as "unexpected end of input", just like a normal finish there; inside a payload it
// surfaces as an I/O error. An integer cut off by the end of a complete SETTINGS payload is
// "invalid size", because the stream itself delivered all that the length promised.
std::vector<ReadCase> read_cases() {
  // 0x02 is neither a named setting nor one of the reserved values 0x21 + 31n, so it is kept. It
  // also encodes as a single byte, so 65536 bytes of 0x02 parse as 32768 identical pairs that
  // collapse into one entry, 2: 2.
  const Setting unknown(VarInt::from_u32(0x02));
  // The payload limit is 65536 bytes inclusive, for skipped frames as well as SETTINGS. The
  // 65537-byte SETTINGS case supplies no payload at all and still expects "frame too large", so
  // the length has to be judged before the payload is read. The short HEADERS case expects an
  // end-of-input error, so a frame of the wrong type is reported as such once its payload has
  // arrived.
  return {
      {"empty SETTINGS", control({frame(0x04, {})}), End::Finish, "", {}},
      {"reserved frames are skipped",
       control({frame(0x21, {1, 2, 3}), frame(0x40, {}), frame(0x5F, repeat(0xAB, 20000)),
                frame(0x04, cat({vi(0x08), vi(1)}))}),
       End::Finish, "", make({{Setting::ENABLE_CONNECT_PROTOCOL, 1}})},
      {"reserved frame of 65536 bytes", control({frame(0x21, repeat(0, 65536)), frame(0x04, {})}), End::Finish,
       ""},
      {"SETTINGS of 65536 bytes", control({frame(0x04, repeat(0x02, 65536))}), End::Finish, "",
       make({{unknown, 2}})},
      {"reserved identifier dropped, unknown kept, later pair wins",
       control({frame(0x04, cat({vi(0x21), vi(1), vi(0x02), vi(5), vi(0x33), vi(0), vi(0x33), vi(1)}))}),
       End::Finish, "", make({{unknown, 5}, {Setting::ENABLE_DATAGRAM, 1}})},
      {"non-minimal encodings", control({cat({{0x40, 0x04}, {0x40, 0x06}, {0x40, 0x33}, {0x80, 0, 0, 1}})}),
       End::Finish, "", make({{Setting::ENABLE_DATAGRAM, 1}})},

      {"empty stream", {}, End::Finish, "unexpected end of input"},
      {"reset stream", {}, End::Fail, "unexpected end of input"},
      {"stream type cut off", {0x40}, End::Finish, "unexpected end of input"},
      {"QPACK encoder stream", {0x02, 0x04, 0x00}, End::Finish, "unexpected stream type StreamUni(2)"},
      {"WebTransport stream", {0x40, 0x54}, End::Finish, "unexpected stream type StreamUni(84)"},
      {"no frame", control({}), End::Finish, "unexpected end of input"},
      {"reset before a frame", control({}), End::Fail, "unexpected end of input"},
      {"frame length cut off", control({{0x04, 0x80, 0x00}}), End::Finish, "unexpected end of input"},
      {"reset inside frame length", control({{0x04, 0x80}}), End::Fail, "unexpected end of input"},
      {"SETTINGS of 65537 bytes", control({cat({vi(0x04), vi(65537)})}), End::Finish, "frame too large"},
      {"reserved frame of 65537 bytes", control({cat({vi(0x21), vi(65537), repeat(0, 65537)})}), End::Finish,
       "frame too large"},
      {"huge length", control({cat({vi(0x04), vi(VarInt::MAX_VALUE)})}), End::Finish, "frame too large"},
      {"DATA first", control({frame(0x00, {}), frame(0x04, {})}), End::Finish, "unexpected frame Frame(0)"},
      {"HEADERS first", control({frame(0x01, {1})}), End::Finish, "unexpected frame Frame(1)"},
      {"short HEADERS", control({cat({vi(0x01), vi(5), {1, 2}})}), End::Finish, "unexpected end of input"},
      {"SETTINGS payload cut off", control({cat({vi(0x04), vi(4), {0x08}})}), End::Finish,
       "unexpected end of input"},
      {"reserved payload cut off", control({cat({vi(0x21), vi(9000), repeat(0, 8999)})}), End::Finish,
       "unexpected end of input"},
      {"reset inside SETTINGS payload", control({cat({vi(0x04), vi(4), {0x08}})}), End::Fail,
       "io error: stream reset by peer: error 0"},
      {"reset inside reserved payload", control({cat({vi(0x21), vi(9000), repeat(0, 8999)})}), End::Fail,
       "io error: stream reset by peer: error 0"},
      {"value cut off", control({frame(0x04, {0x06, 0x80, 0x00})}), End::Finish, "invalid size"},
      {"identifier without value", control({frame(0x04, {0x08, 0x01, 0x06})}), End::Finish, "invalid size"},
      {"identifier cut off", control({frame(0x04, {0x40})}), End::Finish, "invalid size"},
  };
}

TEST(Settings, ReadWholeAndByteByByte) {
  for (const auto& c : read_cases()) {
    for (std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + (chunk == 1 ? " (byte by byte)" : ""));
      MemoryRecvStream stream(c.wire, chunk);
      // Called without an argument the failure carries code 0, which is the "error 0" in the
      // expected texts.
      if (c.end == End::Fail) stream.then_fail();
      auto r = test::run(Settings::read(stream));
      // An empty error text marks a case that must succeed, and only then is the expected map
      // looked at.
      if (c.error.empty()) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.expected);
      } else {
        // The streamed value is evaluated only when the assertion fails, which is exactly when r
        // holds a map to print.
        ASSERT_FALSE(r) << *r;
        EXPECT_EQ(r.error().text(), c.error);
      }
    }
  }
}

TEST(SettingsError, EveryKindsTextAndDebugForm) {
  // text() is the readable message, debug() the nested form naming the kind. A wrapped I/O error
  // keeps its own message and code inside both.
  const struct {
    SettingsError error;
    std::string text, debug;
  } cases[] = {
      {SettingsError::unexpected_end(), "unexpected end of input", "UnexpectedEnd"},
      {SettingsError::unexpected_stream_type(StreamUni::QPACK_ENCODER), "unexpected stream type StreamUni(2)",
       "UnexpectedStreamType(StreamUni(2))"},
      {SettingsError::unexpected_frame(Frame::HEADERS), "unexpected frame Frame(1)", "UnexpectedFrame(Frame(1))"},
      {SettingsError::invalid_size(), "invalid size", "InvalidSize"},
      {SettingsError::frame_too_large(), "frame too large", "FrameTooLarge"},
      {SettingsError(quic::ReadError::reset(4)), "io error: stream reset by peer: error 4",
       "Io(ReadError(stream reset by peer: error 4))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(Settings, ErrorKindsCarryTheirPayloads) {
  MemoryRecvStream data(control({frame(0x00, {})}));
  auto r = test::run(Settings::read(data));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), SettingsError::Kind::UnexpectedFrame);
  // The offending frame type travels with the error, so a caller can tell DATA from HEADERS
  // without parsing the text.
  EXPECT_EQ(*r.error().frame(), Frame::DATA);
  EXPECT_EQ(r.error().debug(), "UnexpectedFrame(Frame(0))");

  // The header promises 4 payload bytes and none follow, so the failure strikes inside the payload
  // and is reported as Io. Struck earlier, it would become an unexpected end and lose its code.
  MemoryRecvStream reset(control({cat({vi(0x04), vi(4)})}));
  reset.then_fail(quic::ReadError::reset(77));
  r = test::run(Settings::read(reset));
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind(), SettingsError::Kind::Io);
  // The concrete read error can be recovered from the wrapper, with code 77 intact.
  ASSERT_NE(r.error().io()->get_if<quic::ReadError>(), nullptr);
  EXPECT_EQ(*r.error().io()->get_if<quic::ReadError>(), quic::ReadError::reset(77));

  // Our own failed write converts too, and copies share the one I/O error.
  SettingsError write = quic::WriteError::of(quic::WriteError::Kind::ClosedStream);
  SettingsError copy = write;
  EXPECT_EQ(copy.text(), "io error: closed stream");
  EXPECT_EQ(copy.io(), copy.io());
  // Addresses are compared, not contents: both errors must refer to the same source object.
  EXPECT_EQ(&copy.io()->source(), &write.io()->source());
  EXPECT_EQ(copy, write);
}

TEST(Settings, ReadStopsAfterTheSettingsFrame) {
  Bytes wire = control({frame(0x21, {9}), frame(0x04, cat({vi(0x33), vi(1)})), frame(0x07, {1, 2, 3})});
  MemoryRecvStream stream(wire);
  auto r = test::run(Settings::read(stream));
  ASSERT_TRUE(r);
  // The 5 bytes left are the whole following frame: type 0x07, length 3 and three payload bytes.
  // Reading ahead would take them from whoever continues on the control stream.
  EXPECT_EQ(stream.remaining(), 5u);
}

TEST(Settings, SupportsWebTransport) {
  // The result is the session limit, 0 meaning no support. Datagrams must be set to 1, and the
  // deprecated identifier counts only when the current one is absent. WEBTRANSPORT_MAX_SESSIONS
  // then decides if present, even when it is 0. Otherwise the deprecated enable flag must be on,
  // with the deprecated maximum as the limit, or 1 if that is missing. ENABLE_CONNECT_PROTOCOL is
  // not required.
  const struct {
    const char* name;
    Settings settings;
    // 64 bits wide because the limit is returned unclamped, up to VarInt::MAX_VALUE.
    std::uint64_t expected;
  } cases[] = {
      {"empty", {}, 0},
      {"only connect protocol", make({{Setting::ENABLE_CONNECT_PROTOCOL, 1}}), 0},
      {"deprecated datagram and enable", make({{Setting::ENABLE_DATAGRAM_DEPRECATED, 1},
                                               {Setting::WEBTRANSPORT_ENABLE_DEPRECATED, 1}}),
       1},
      {"deprecated max sessions",
       make({{Setting::ENABLE_DATAGRAM_DEPRECATED, 1},
             {Setting::WEBTRANSPORT_ENABLE_DEPRECATED, 1},
             {Setting::WEBTRANSPORT_MAX_SESSIONS_DEPRECATED, 5}}),
       5},
      {"max sessions 0", make({{Setting::ENABLE_DATAGRAM, 1}, {Setting::WEBTRANSPORT_MAX_SESSIONS, 0}}), 0},
      {"max sessions wins over deprecated",
       make({{Setting::ENABLE_DATAGRAM, 1},
             {Setting::WEBTRANSPORT_MAX_SESSIONS, 4},
             {Setting::WEBTRANSPORT_ENABLE_DEPRECATED, 0}}),
       4},
      {"datagram 2", make({{Setting::ENABLE_DATAGRAM, 2}, {Setting::WEBTRANSPORT_MAX_SESSIONS, 4}}), 0},
      {"current datagram 0 hides deprecated 1",
       make({{Setting::ENABLE_DATAGRAM, 0},
             {Setting::ENABLE_DATAGRAM_DEPRECATED, 1},
             {Setting::WEBTRANSPORT_MAX_SESSIONS, 4}}),
       0},
      {"no datagram", make({{Setting::WEBTRANSPORT_MAX_SESSIONS, 4}}), 0},
      {"deprecated enable 0",
       make({{Setting::ENABLE_DATAGRAM, 1},
             {Setting::WEBTRANSPORT_ENABLE_DEPRECATED, 0},
             {Setting::WEBTRANSPORT_MAX_SESSIONS_DEPRECATED, 4}}),
       0},
      {"deprecated max without enable",
       make({{Setting::ENABLE_DATAGRAM, 1}, {Setting::WEBTRANSPORT_MAX_SESSIONS_DEPRECATED, 4}}), 0},
      {"max sessions above 32 bits",
       make({{Setting::ENABLE_DATAGRAM, 1}, {Setting::WEBTRANSPORT_MAX_SESSIONS, VarInt::MAX_VALUE}}),
       VarInt::MAX_VALUE},
  };
  for (const auto& c : cases) EXPECT_EQ(c.settings.supports_webtransport(), c.expected) << c.name;
}

TEST(Settings, DebugNames) {
  // Identifiers print in hex without a prefix: 0x1F * 3 + 0x21 is 126, hence 7e. The last case is
  // one above WEBTRANSPORT_MAX_SESSIONS and must not borrow its name.
  const struct {
    std::uint64_t id;
    const char* name;
  } cases[] = {
      {0x01, "QPACK_MAX_TABLE_CAPACITY"},
      {0x06, "MAX_FIELD_SECTION_SIZE"},
      {0x07, "QPACK_BLOCKED_STREAMS"},
      {0x08, "ENABLE_CONNECT_PROTOCOL"},
      {0x33, "ENABLE_DATAGRAM"},
      {0xFFD277, "ENABLE_DATAGRAM_DEPRECATED"},
      {0x2B603742, "WEBTRANSPORT_ENABLE_DEPRECATED"},
      {0x2B603743, "WEBTRANSPORT_MAX_SESSIONS_DEPRECATED"},
      {0xC671706A, "WEBTRANSPORT_MAX_SESSIONS"},
      {0x21, "GREASE SETTING [21]"},
      {0x1F * 3 + 0x21, "GREASE SETTING [7e]"},
      {0x02, "UNKNOWN_SETTING [2]"},
      {0xC671706B, "UNKNOWN_SETTING [c671706b]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Setting(VarInt::from_u64(c.id).value()).debug(), c.name);

  EXPECT_EQ(Settings().debug(), "Settings({})");
  Settings two = make({{Setting::ENABLE_CONNECT_PROTOCOL, 1}, {Setting::MAX_FIELD_SECTION_SIZE, 16384}});
  const std::string text = two.debug();
  // The map promises no order, so both arrangements of the two entries are accepted.
  EXPECT_TRUE(text == "Settings({ENABLE_CONNECT_PROTOCOL: 1, MAX_FIELD_SECTION_SIZE: 16384})" ||
              text == "Settings({MAX_FIELD_SECTION_SIZE: 16384, ENABLE_CONNECT_PROTOCOL: 1})")
      << text;
}

}  // namespace
}  // namespace wt::codec
