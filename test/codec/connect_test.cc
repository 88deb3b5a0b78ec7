#include "codec/connect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.h"
#include "support/run.h"
#include "sfv/serialize.h"
#include "support/memory_stream.h"

namespace wt::codec {
namespace {

using testing::bytes_of;

using Kind = ConnectError::Kind;

url::Url parse_url(std::string_view text) {
  auto u = url::Url::parse(text);
  EXPECT_TRUE(u) << text;
  return *u;
}

http::HeaderName name(std::string_view text) { return *http::HeaderName::parse(text); }
http::HeaderValue value(std::string_view text) { return *http::HeaderValue::parse(text); }

// The field section of a single HEADERS frame, checking the frame's header.
Headers section_of(const Bytes& frame) {
  Cursor in(frame);
  auto type = VarInt::decode(in);
  auto length = VarInt::decode(in);
  EXPECT_TRUE(type && length);
  EXPECT_EQ(Frame(*type), Frame::HEADERS);
  EXPECT_EQ(length->value(), in.remaining());
  auto h = Headers::decode(in);
  EXPECT_TRUE(h);
  return h ? *h : Headers{};
}

// The payload (field section) for `fields`.
Bytes payload(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  Headers h;
  for (const auto& [n, v] : fields) h.set(n, v);
  Bytes out;
  EXPECT_TRUE(h.encode(out));
  return out;
}

// ---- error texts ---------------------------------------------------------------

TEST(ConnectError, DisplayTextsAndDebugForms) {
  const sfv::SerializeError sfv_error{sfv::SerializeError::Kind::InvalidString};
  struct Case {
    ConnectError error;
    std::string text;
    std::string debug;
  };
  const Case cases[] = {
      {ConnectError::of(Kind::UnexpectedEnd), "unexpected end of input", "UnexpectedEnd"},
      {ConnectError::of(Kind::QpackError), "qpack error", "QpackError"},
      {ConnectError::unexpected_frame(Frame::DATA), "unexpected frame Frame(0)", "UnexpectedFrame(Frame(0))"},
      {ConnectError::of(Kind::InvalidMethod), "invalid method", "InvalidMethod"},
      {ConnectError::of(Kind::InvalidUrl), "invalid url", "InvalidUrl"},
      {ConnectError::of(Kind::InvalidStatus), "invalid status", "InvalidStatus"},
      {ConnectError::wrong_status(*http::StatusCode::from(404)), "expected 200, got: Some(404)",
       "WrongStatus(Some(404))"},
      {ConnectError::wrong_status(std::nullopt), "expected 200, got: None", "WrongStatus(None)"},
      {ConnectError::wrong_method(*http::Method::parse("GET")), "expected connect, got: Some(GET)",
       "WrongMethod(Some(GET))"},
      {ConnectError::wrong_method(std::nullopt), "expected connect, got: None", "WrongMethod(None)"},
      {ConnectError::wrong_scheme("http"), "expected https, got: Some(\"http\")", "WrongScheme(Some(\"http\"))"},
      {ConnectError::wrong_scheme(std::nullopt), "expected https, got: None", "WrongScheme(None)"},
      {ConnectError::of(Kind::MissingAuthority), "expected authority header", "MissingAuthority"},
      {ConnectError::wrong_protocol("a\"b\\c\n\x01"), "expected webtransport, got: Some(\"a\\\"b\\\\c\\n\\u{1}\")",
       "WrongProtocol(Some(\"a\\\"b\\\\c\\n\\u{1}\"))"},
      {ConnectError::wrong_protocol(std::nullopt), "expected webtransport, got: None", "WrongProtocol(None)"},
      {ConnectError::of(Kind::MissingPath), "expected path header", "MissingPath"},
      {ConnectError::of(Kind::InvalidProtocol), "invalid protocol header", "InvalidProtocol"},
      {ConnectError::structured_field(sfv_error), "structured field error: invalid string",
       "StructuredFieldError(invalid string)"},
      {ConnectError::of(Kind::FrameTooLarge), "frame too large", "FrameTooLarge"},
      {ConnectError(quic::ReadError::reset(7)), "io error: stream reset by peer: error 7",
       "Io(ReadError(stream reset by peer: error 7))"},
      {ConnectError(quic::WriteError::stopped(3)), "io error: sending stopped by peer: error 3",
       "Io(WriteError(sending stopped by peer: error 3))"},
      {ConnectError(quic::ReadExactError::finished_early(2)), "io error: stream finished early (2 bytes read)",
       "Io(ReadExactError(stream finished early (2 bytes read)))"},
      {ConnectError::of(Kind::InvalidHeaderValue), "invalid http header value", "InvalidHeaderValue"},
      {ConnectError::of(Kind::InvalidHeaderName), "invalid http header name", "InvalidHeaderName"},
      {ConnectError::of(Kind::FieldSectionTooLarge), "field section too large", "FieldSectionTooLarge"},
      // A payload kind built without its payload shows "None" in its text only.
      {ConnectError::of(Kind::UnexpectedFrame), "unexpected frame None", "UnexpectedFrame"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }

  // Copies share the I/O error and compare equal.
  ConnectError io(quic::ReadError::reset(7));
  ConnectError copy = io;
  EXPECT_EQ(copy, io);
  EXPECT_EQ(copy.kind(), Kind::Io);
  ASSERT_TRUE(copy.io());
  EXPECT_EQ(*copy.io(), *io.io());
}

// ---- protocol negotiation ------------------------------------------------------

TEST(ProtocolFields, EncodeListAndItem) {
  const std::vector<std::string> two = {"a", "b"};
  EXPECT_EQ(encode_list(two).value(), "\"a\", \"b\"");
  const std::vector<std::string> escaped = {"q\"x\\y", "h3 draft"};
  EXPECT_EQ(encode_list(escaped).value(), "\"q\\\"x\\\\y\", \"h3 draft\"");
  EXPECT_EQ(encode_list({}).error().kind(), Kind::InvalidProtocol);
  const std::vector<std::string> bad = {"ok", "line\nfeed"};
  auto r = encode_list(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::StructuredFieldError);
  EXPECT_TRUE(r.error().text().starts_with("structured field error: "));

  EXPECT_EQ(encode_item("h3").value(), "\"h3\"");
  EXPECT_EQ(encode_item("caf\xC3\xA9").error().kind(), Kind::StructuredFieldError);
}

TEST(ProtocolFields, DecodeList) {
  struct Case {
    const char* text;
    std::optional<std::vector<std::string>> protocols;  // none: the error kind below
    Kind error = Kind::InvalidProtocol;
  };
  const Case cases[] = {
      {"\"a\", \"b\"", std::vector<std::string>{"a", "b"}},
      {"\"a\";q=1;x, \"b\\\"c\"", std::vector<std::string>{"a", "b\"c"}},  // parameters ignored
      {"", std::vector<std::string>{}},
      {"a, b", std::nullopt},              // tokens
      {"\"a\", 1", std::nullopt},          // an integer
      {"(\"a\" \"b\")", std::nullopt},     // an inner list
      {"\"a\", :YQ==:", std::nullopt},     // a byte sequence
      {"\"a", std::nullopt, Kind::StructuredFieldError},
      {"\"a\",, \"b\"", std::nullopt, Kind::StructuredFieldError},
  };
  for (const auto& c : cases) {
    auto r = decode_list(c.text);
    if (c.protocols) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.protocols) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind(), c.error) << c.text;
    }
  }
}

TEST(ProtocolFields, DecodeItem) {
  EXPECT_EQ(decode_item("\"h3\"").value(), "h3");
  EXPECT_EQ(decode_item("\"h3\";v=2").value(), "h3");
  EXPECT_EQ(decode_item("h3").error().kind(), Kind::InvalidProtocol);
  EXPECT_EQ(decode_item("?1").error().kind(), Kind::InvalidProtocol);
  EXPECT_EQ(decode_item("\"a\", \"b\"").error().kind(), Kind::StructuredFieldError);
  EXPECT_EQ(decode_item("").error().kind(), Kind::StructuredFieldError);
}

// ---- request encoding ------------------------------------------------------------

TEST(ConnectRequestEncode, PseudoHeaderFieldsFromTheUrl) {
  struct Case {
    const char* url;
    const char* authority;
    const char* path;
  };
  const Case cases[] = {
      {"https://example.com:4433/chat?room=1#frag", "example.com:4433", "/chat?room=1"},
      {"https://example.com:443/", "example.com", "/"},
      {"https://example.com", "example.com", "/"},
      {"https://a.test/p?", "a.test", "/p?"},
      {"https://user:pw@[::1]:8443/x/y", "user:pw@[::1]:8443", "/x/y"},
  };
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(ConnectRequest(parse_url(c.url)).encode(out)) << c.url;
    const Headers h = section_of(out);
    EXPECT_EQ(h.get(":method"), "CONNECT") << c.url;
    EXPECT_EQ(h.get(":scheme"), "https") << c.url;
    EXPECT_EQ(h.get(":authority"), c.authority) << c.url;
    EXPECT_EQ(h.get(":path"), c.path) << c.url;
    EXPECT_EQ(h.get(":protocol"), "webtransport") << c.url;
    // Browsers send it, and some servers refuse a request without it.
    EXPECT_EQ(h.get("sec-webtransport-http3-draft02"), "1") << c.url;
    EXPECT_FALSE(h.get("wt-available-protocols")) << c.url;
    EXPECT_EQ(h.size(), 6u) << c.url;
  }
  // The scheme is sent as it is.
  Bytes out;
  ASSERT_TRUE(ConnectRequest(parse_url("http://example.com/")).encode(out));
  EXPECT_EQ(section_of(out).get(":scheme"), "http");
}

// The debug form goes to logs: a password in the URL is a credential and never shows.
TEST(ConnectRequest, DebugFormRedactsTheUrlsPassword) {
  const std::string with = ConnectRequest(parse_url("https://user:s3cret@example.com/chat")).debug();
  EXPECT_EQ(with.find("s3cret"), std::string::npos) << with;
  EXPECT_NE(with.find("https://user:<redacted>@example.com/chat"), std::string::npos) << with;
  const std::string without = ConnectRequest(parse_url("https://example.com/chat")).debug();
  EXPECT_NE(without.find("url: https://example.com/chat,"), std::string::npos) << without;
}

TEST(ConnectRequestEncode, ProtocolsAndFurtherFields) {
  const std::vector<std::string> offered = {"a", "b"};
  ConnectRequest request = ConnectRequest(parse_url("https://example.com/")).with_protocols(offered);
  request.headers.append(name("wt-available-protocols"), value("\"sneaky\""));
  request.headers.append(name("origin"), value("https://example.org"));
  request.headers.append(name("x-repeated"), value("1"));
  request.headers.append(name("x-repeated"), value("2"));
  Bytes out;
  ASSERT_TRUE(request.encode(out));
  const Headers h = section_of(out);
  EXPECT_EQ(h.get("wt-available-protocols"), "\"a\", \"b\"");
  EXPECT_EQ(h.get("origin"), "https://example.org");
  EXPECT_EQ(h.get("x-repeated"), "2");  // of a repeated name only the last value is sent

  // A caller's "wt-available-protocols" is never sent, even without protocols,
  // nor its own draft field.
  ConnectRequest plain(parse_url("https://example.com/"));
  plain.headers.append(name("wt-available-protocols"), value("\"sneaky\""));
  plain.headers.append(name("sec-webtransport-http3-draft02"), value("7"));
  Bytes plain_out;
  ASSERT_TRUE(plain.encode(plain_out));
  EXPECT_FALSE(section_of(plain_out).get("wt-available-protocols"));
  EXPECT_EQ(section_of(plain_out).get("sec-webtransport-http3-draft02"), "1");
}

// The lines leave in the order field_lines() gives, which the receiver keeps.
TEST(ConnectRequestEncode, WireOrderIsTheListedOrder) {
  const std::vector<std::string> offered = {"a"};
  ConnectRequest request = ConnectRequest(parse_url("https://example.com/p?q")).with_protocols(offered);
  request.headers.append(name("origin"), value("https://example.org"));
  request.headers.append(name("x-b"), value("1"));
  request.headers.append(name("x-a"), value("2"));
  request.headers.append(name("x-b"), value("3"));
  const FieldLines expected = {
      {":method", "CONNECT"},     {":scheme", "https"},
      {":authority", "example.com"}, {":path", "/p?q"},
      {":protocol", "webtransport"}, {"sec-webtransport-http3-draft02", "1"},
      {"wt-available-protocols", "\"a\""}, {"origin", "https://example.org"},
      {"x-b", "3"},                  {"x-a", "2"},
  };
  EXPECT_EQ(request.field_lines().value(), expected);
  Bytes out;
  ASSERT_TRUE(request.encode(out));
  Cursor in(out);
  (void)VarInt::decode(in);
  (void)VarInt::decode(in);
  EXPECT_EQ(decode_field_lines(in).value(), expected);
}

TEST(ConnectRequestEncode, FailuresLeaveTheBufferUnchanged) {
  const std::vector<std::string> line_feed = {"a", "b\nc"};
  ConnectRequest bad_protocol = ConnectRequest(parse_url("https://example.com/")).with_protocols(line_feed);
  ConnectRequest bad_value(parse_url("https://example.com/"));
  bad_value.headers.append(name("x-bin"), value("\x80"));
  ConnectRequest too_large(parse_url("https://example.com/"));
  too_large.headers.append(name("x-big"), value(std::string(16384, 'b')));

  const std::pair<const ConnectRequest*, Kind> cases[] = {
      {&bad_protocol, Kind::StructuredFieldError},
      {&bad_value, Kind::InvalidHeaderValue},
      {&too_large, Kind::FieldSectionTooLarge},
  };
  for (const auto& [request, kind] : cases) {
    Bytes out = {0x42};
    auto r = request->encode(out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), kind) << r.error();
    EXPECT_EQ(out, Bytes{0x42});
  }
}

// ---- request decoding ------------------------------------------------------------

TEST(ConnectRequestDecode, RoundTripThroughAStream) {
  const std::vector<std::string> offered = {"chat", "chat-v2"};
  ConnectRequest sent = ConnectRequest(parse_url("https://example.com:4433/room?id=7")).with_protocols(offered);
  sent.headers.append(name("origin"), value("https://example.org"));
  Bytes wire = {0x21, 0x02, 0xAA, 0xBB};  // a reserved frame first
  ASSERT_TRUE(sent.encode(wire));
  wire.push_back(0x00);  // the first byte of whatever follows

  for (std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
    test::MemoryRecvStream stream(wire, chunk);
    auto got = test::run(ConnectRequest::read(stream));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->url.href(), "https://example.com:4433/room?id=7");
    EXPECT_EQ(got->protocols, offered);
    ASSERT_EQ(got->headers.size(), 2u);
    EXPECT_EQ(got->headers.get("origin")->text(), "https://example.org");
    EXPECT_EQ(got->fields, sent.field_lines().value());
    EXPECT_EQ(stream.remaining(), 1u);  // nothing after the frame is read
  }
}

TEST(ConnectRequestDecode, ChecksInOrderWithExactTexts) {
  using F = std::pair<std::string_view, std::string_view>;
  const F method{":method", "CONNECT"}, scheme{":scheme", "https"}, authority{":authority", "example.com"},
      path{":path", "/"}, protocol{":protocol", "webtransport"};
  struct Case {
    const char* name;
    Bytes payload;
    std::string text;
  };
  const Case cases[] = {
      {"scheme http", payload({method, {":scheme", "http"}, authority, path, protocol}),
       "expected https, got: Some(\"http\")"},
      {"scheme upper case", payload({method, {":scheme", "HTTPS"}, authority, path, protocol}),
       "expected https, got: Some(\"HTTPS\")"},
      {"scheme missing, nothing else either", payload({}), "expected https, got: None"},
      {"authority missing before path", payload({method, scheme, protocol}), "expected authority header"},
      {"path missing before method", payload({scheme, authority, protocol}), "expected path header"},
      {"method missing", payload({scheme, authority, path, protocol}), "expected connect, got: None"},
      {"method not a token", payload({{":method", "CON NECT"}, scheme, authority, path, protocol}), "invalid method"},
      {"method lower case", payload({{":method", "connect"}, scheme, authority, path, protocol}),
       "expected connect, got: Some(connect)"},
      {"method GET before protocol", payload({{":method", "GET"}, scheme, authority, path}),
       "expected connect, got: Some(GET)"},
      {"protocol missing", payload({method, scheme, authority, path}), "expected webtransport, got: None"},
      {"protocol capitalised", payload({method, scheme, authority, path, {":protocol", "WebTransport"}}),
       "expected webtransport, got: Some(\"WebTransport\")"},
      {"protocols as tokens", payload({method, scheme, authority, path, protocol, {"wt-available-protocols", "a, b"}}),
       "invalid protocol header"},
      {"protocols unparsable", payload({method, scheme, authority, path, protocol, {"wt-available-protocols", "\"a"}}),
       "invalid protocol header"},
      {"protocols before url", payload({method, scheme, {":authority", "exa mple"}, path, protocol,
                                        {"wt-available-protocols", "a"}}),
       "invalid protocol header"},
      {"authority not a host", payload({method, scheme, {":authority", "exa mple.com"}, path, protocol}), "invalid url"},
      {"authority with a bad port", payload({method, scheme, {":authority", "example.com:99999"}, path, protocol}),
       "invalid url"},
      {"field name with a space", payload({method, scheme, authority, path, protocol, {"x custom", "1"}}),
       "invalid http header name"},
      {"empty field name", payload({method, scheme, authority, path, protocol, {"", "1"}}), "invalid http header name"},
      {"field value with DEL", payload({method, scheme, authority, path, protocol, {"x-custom", "a\x7F"}}),
       "invalid http header value"},
      {"not a field section", {0x00}, "qpack error"},
      {"dynamic reference", {0x00, 0x00, 0x80}, "qpack error"},
  };
  for (const auto& c : cases) {
    auto r = ConnectRequest::decode_headers(c.payload);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }

  Bytes huge = {0x00, 0x00};
  for (int i = 0; i < 513; ++i) huge.insert(huge.end(), {0x20, 0x00});
  auto r = ConnectRequest::decode_headers(huge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::FieldSectionTooLarge);
}

TEST(ConnectRequestDecode, FurtherFields) {
  auto r = ConnectRequest::decode_headers(payload({{":method", "CONNECT"},
                                                   {":scheme", "https"},
                                                   {":authority", "example.com:4433"},
                                                   {":path", "/p?q=1"},
                                                   {":protocol", "webtransport"},
                                                   {":extra", "dropped"},
                                                   {"wt-available-protocols", ""},
                                                   {"X-Custom", "one"},
                                                   {"x-custom", "two"},
                                                   {"sec-webtransport-http3-draft", "draft02"}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->url.href(), "https://example.com:4433/p?q=1");
  EXPECT_TRUE(r->protocols.empty());
  EXPECT_EQ(r->headers.size(), 3u);
  // Names are folded to lower case, so both lines become values of one header.
  const auto custom = r->headers.get_all("x-custom");
  ASSERT_EQ(custom.size(), 2u);
  std::vector<std::string_view> values = {custom[0]->text(), custom[1]->text()};
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string_view>{"one", "two"}));
  ASSERT_TRUE(r->headers.get("sec-webtransport-http3-draft"));
  EXPECT_EQ(r->headers.get("sec-webtransport-http3-draft")->text(), "draft02");
}

// `fields` keeps every line as it came, repeated names and unknown
// pseudo-header fields included, with names in lower case.
TEST(ConnectRequestDecode, FieldsInWireOrder) {
  const FieldLines sent = {
      {":method", "CONNECT"}, {":scheme", "https"},    {":authority", "example.com"}, {":path", "/"},
      {":protocol", "webtransport"}, {":extra", "x"}, {"Cookie", "a=1"},            {"cookie", "b=2"},
      {"origin", "https://example.org"},
  };
  Bytes section;
  ASSERT_TRUE(encode_field_lines(sent, section));
  auto r = ConnectRequest::decode_headers(section);
  ASSERT_TRUE(r) << r.error();
  FieldLines expected = sent;
  expected[6].first = "cookie";
  EXPECT_EQ(r->fields, expected);
}

// ---- response ------------------------------------------------------------------

TEST(ConnectResponse, EncodeAlwaysAnnouncesTheDraft) {
  Bytes out;
  ASSERT_TRUE((ConnectResponse{*http::StatusCode::from(200), std::nullopt}).encode(out));
  Headers expected;
  expected.set(":status", "200");
  expected.set("sec-webtransport-http3-draft", "draft02");
  EXPECT_EQ(section_of(out), expected);

  Bytes rejected;
  ASSERT_TRUE((ConnectResponse{*http::StatusCode::from(404), "h3"}).encode(rejected));
  expected.set(":status", "404");
  expected.set("wt-protocol", "\"h3\"");
  EXPECT_EQ(section_of(rejected), expected);

  Bytes unchanged = {0x42};
  auto bad = ConnectResponse{*http::StatusCode::from(200), "tab\there"}.encode(unchanged);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Kind::StructuredFieldError);
  EXPECT_EQ(unchanged, Bytes{0x42});
}

TEST(ConnectResponse, FurtherFieldsFollowTheOwnOnes) {
  ConnectResponse response{*http::StatusCode::from(204), "chat"};
  response.headers.append(name("wt-protocol"), value("\"other\""));  // only from `protocol`
  response.headers.append(name("sec-webtransport-http3-draft"), value("draft99"));
  response.headers.append(name("set-cookie"), value("a=1"));
  response.headers.append(name("x-server"), value("one"));
  const FieldLines expected = {
      {":status", "204"},       {"sec-webtransport-http3-draft", "draft02"}, {"wt-protocol", "\"chat\""},
      {"set-cookie", "a=1"}, {"x-server", "one"},
  };
  EXPECT_EQ(response.field_lines().value(), expected);
  Bytes out;
  ASSERT_TRUE(response.encode(out));
  Cursor in(out);
  (void)VarInt::decode(in);
  (void)VarInt::decode(in);
  auto got = ConnectResponse::decode_headers(in.rest());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->fields, expected);
  EXPECT_EQ(got->protocol, "chat");
  EXPECT_TRUE(got->headers.empty());

  ConnectResponse binary{*http::StatusCode::from(200), std::nullopt};
  binary.headers.append(name("x-bin"), value("\x80"));
  Bytes untouched;
  EXPECT_EQ(binary.encode(untouched).error().kind(), Kind::InvalidHeaderValue);
  EXPECT_TRUE(untouched.empty());
}

TEST(ConnectResponse, Decode) {
  struct Case {
    const char* name;
    Bytes payload;
    std::optional<std::uint16_t> status;  // none: fails with `text`
    std::optional<std::string> protocol;
    std::string text;
  };
  const Case cases[] = {
      {"200", payload({{":status", "200"}}), 200, std::nullopt, ""},
      {"204 with protocol", payload({{":status", "204"}, {"wt-protocol", "\"chat\";v=1"}}), 204, "chat", ""},
      {"299", payload({{":status", "299"}, {"sec-webtransport-http3-draft", "draft02"}}), 299, std::nullopt, ""},
      {"404", payload({{":status", "404"}}), std::nullopt, std::nullopt, "expected 200, got: Some(404)"},
      {"199", payload({{":status", "199"}}), std::nullopt, std::nullopt, "expected 200, got: Some(199)"},
      {"missing", payload({{"wt-protocol", "\"chat\""}}), std::nullopt, std::nullopt, "expected 200, got: None"},
      {"letters", payload({{":status", "abc"}}), std::nullopt, std::nullopt, "invalid status"},
      {"leading zero", payload({{":status", "099"}}), std::nullopt, std::nullopt, "invalid status"},
      {"four digits", payload({{":status", "2000"}}), std::nullopt, std::nullopt, "invalid status"},
      {"status before protocol", payload({{":status", "500"}, {"wt-protocol", "chat"}}), std::nullopt, std::nullopt,
       "expected 200, got: Some(500)"},
      {"protocol as a token", payload({{":status", "200"}, {"wt-protocol", "chat"}}), std::nullopt, std::nullopt,
       "invalid protocol header"},
      {"protocol unparsable", payload({{":status", "200"}, {"wt-protocol", "\"chat"}}), std::nullopt, std::nullopt,
       "invalid protocol header"},
      {"not a field section", {}, std::nullopt, std::nullopt, "qpack error"},
  };
  for (const auto& c : cases) {
    auto r = ConnectResponse::decode_headers(c.payload);
    if (c.status) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->status.value(), *c.status) << c.name;
      EXPECT_EQ(r->protocol, c.protocol) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
  }
}

TEST(ConnectResponse, WriteSendsTheEncodedFrameOrNothing) {
  const ConnectResponse response{*http::StatusCode::from(200), "chat"};
  test::MemorySendStream stream;
  auto r = test::run(response.write(stream));
  ASSERT_TRUE(r) << r.error();
  Bytes expected;
  ASSERT_TRUE(response.encode(expected));
  EXPECT_EQ(stream.written(), expected);

  test::MemorySendStream untouched;
  auto bad = test::run((ConnectResponse{*http::StatusCode::from(200), "\x01"}).write(untouched));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Kind::StructuredFieldError);
  EXPECT_TRUE(untouched.written().empty());

  test::MemorySendStream stopped;
  stopped.fail_with(quic::WriteError::stopped(9));
  auto failed = test::run(response.write(stopped));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Kind::Io);
  EXPECT_EQ(failed.error().text(), "io error: " + quic::WriteError::stopped(9).text());
}

// ---- read_headers_frame ------------------------------------------------------------

Bytes frame(std::uint64_t type, const Bytes& body) {
  Bytes out;
  VarInt::from_u64(type).value().encode(out);
  VarInt::from_u64(body.size()).value().encode(out);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A frame header announcing `length` bytes, without them.
Bytes frame_header(std::uint64_t type, std::uint64_t length) {
  Bytes out;
  VarInt::from_u64(type).value().encode(out);
  VarInt::from_u64(length).value().encode(out);
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ReadHeadersFrame, SkipsReservedFramesAndStopsAfterHeaders) {
  const Bytes section = payload({{":status", "200"}});
  const Bytes wire = join({frame(0x21, Bytes(9000, 0xEE)),  // larger than the scratch buffer
                           frame(0x21 + 0x1F * 3, {}), frame(0x01, section), frame(0x00, {0x01})});
  for (std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
    test::MemoryRecvStream stream(wire, chunk);
    auto r = test::run(read_headers_frame(stream));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, section);
    EXPECT_EQ(stream.remaining(), 3u);
  }
  test::MemoryRecvStream empty(frame(0x01, {}));
  auto r = test::run(read_headers_frame(empty));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST(ReadHeadersFrame, Failures) {
  struct Case {
    const char* name;
    Bytes wire;
    bool reset_after;  // the stream fails after the bytes instead of ending
    std::string text;
    std::size_t left = 0;  // bytes the reader must leave unread
  };
  const Case cases[] = {
      {"empty stream", {}, false, "unexpected end of input"},
      {"ends after the type", {0x01}, false, "unexpected end of input"},
      {"ends inside the length", {0x01, 0x40}, false, "unexpected end of input"},
      {"reset before the length", {0x01}, true, "unexpected end of input"},
      {"DATA first", join({frame(0x00, {1, 2}), frame(0x01, {0x00, 0x00})}), false, "unexpected frame Frame(0)", 4},
      {"SETTINGS first", frame(0x04, {}), false, "unexpected frame Frame(4)"},
      {"unknown type", frame(0x1234, {7}), false, "unexpected frame Frame(4660)"},
      {"HEADERS of 16385", frame_header(0x01, 16385), false, "field section too large"},
      {"reserved frame of 65537", frame_header(0x21, 65537), false, "frame too large"},
      {"DATA of 65537", frame_header(0x00, 65537), false, "frame too large"},
      {"HEADERS cut short", join({frame_header(0x01, 5), {0x00, 0x00}}), false, "unexpected end of input"},
      {"reserved frame cut short", join({frame_header(0x21, 5), {1}}), false, "unexpected end of input"},
      {"reset inside HEADERS", join({frame_header(0x01, 5), {0x00}}), true,
       "io error: " + quic::ReadError::reset(0).text()},
      {"reset inside a reserved frame", join({frame_header(0x21, 9000), Bytes(8500, 0)}), true,
       "io error: " + quic::ReadError::reset(0).text()},
  };
  for (const auto& c : cases) {
    test::MemoryRecvStream stream(c.wire);
    if (c.reset_after) stream.then_fail();
    auto r = test::run(read_headers_frame(stream));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
    EXPECT_EQ(stream.remaining(), c.left) << c.name;
  }

  // A HEADERS frame of exactly 16384 bytes is read whole.
  const Bytes big = join({frame_header(0x01, 16384), Bytes(16384, 0x20)});
  test::MemoryRecvStream stream(big);
  auto r = test::run(read_headers_frame(stream));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 16384u);
}

TEST(ConnectRequestDecode, ReadDecodesTheFrameItReads) {
  test::MemoryRecvStream bad(frame(0x01, {0x00}));
  auto r = test::run(ConnectRequest::read(bad));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::QpackError);

  test::MemoryRecvStream data(frame(0x00, {}));
  auto d = test::run(ConnectRequest::read(data));
  ASSERT_FALSE(d);
  ASSERT_TRUE(d.error().frame());
  EXPECT_EQ(*d.error().frame(), Frame::DATA);
}

}  // namespace
}  // namespace wt::codec
