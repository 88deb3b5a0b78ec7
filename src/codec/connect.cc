/*
 * Turns CONNECT requests and responses into HEADERS frames and back, and renders the errors of
 * both directions as text. Sending runs from field_lines(), which fixes the order of the lines,
 * through encode_headers_frame(), which QPACK-encodes them into a local buffer, to append_frame(),
 * which puts type and length in front. Receiving starts from a payload whose frame type and length
 * are already removed: decode_section() yields a map, on which the checks run, and the full list
 * of lines, which the result keeps in `fields`. Failures travel as ConnectError values, and the
 * first one found ends the work.
 */
#include "codec/connect.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>

#include "base/kind_table.h"
#include "http/header_name.h"
#include "http/header_value.h"
#include "sfv/parse.h"
#include "sfv/serialize.h"
#include "sfv/value.h"

namespace wt::codec {
namespace {

using Kind = ConnectError::Kind;

// Field names of RFC 9114 section 4.3 and draft-ietf-webtrans-http3.
constexpr std::string_view kMethod = ":method";
constexpr std::string_view kScheme = ":scheme";
constexpr std::string_view kAuthority = ":authority";
constexpr std::string_view kPath = ":path";
constexpr std::string_view kProtocol = ":protocol";
constexpr std::string_view kStatus = ":status";
constexpr std::string_view kAvailableProtocols = "wt-available-protocols";
constexpr std::string_view kSelectedProtocol = "wt-protocol";
// The draft a response announces, and the one a request names: browsers send
// the request field, and some servers refuse requests without it.
constexpr std::string_view kDraftField = "sec-webtransport-http3-draft";
constexpr std::string_view kDraftValue = "draft02";
constexpr std::string_view kRequestDraftField = "sec-webtransport-http3-draft02";
constexpr std::string_view kRequestDraftValue = "1";
// The :protocol of an extended CONNECT for WebTransport.
constexpr std::string_view kWebTransport = "webtransport";

// For kinds without a payload only. The others go through their own ConnectError factories; built
// here, they would print "None" as their payload.
ConnectError error(Kind kind) { return ConnectError::of(kind); }

ConnectError section_error(HeadersError e) {
  return error(e == HeadersError::FieldSectionTooLarge ? Kind::FieldSectionTooLarge : Kind::QpackError);
}

// A field section decoded from a HEADERS payload: its lines in wire order,
// names folded to lower case, and the map of them that the checks look up (a
// later line replaces an earlier one). FieldSectionTooLarge keeps its kind,
// every other QPACK failure is QpackError.
struct Section {
  FieldLines lines;
  Headers fields;
};

Result<Section, ConnectError> decode_section(ByteView payload) {
  Cursor in(payload);
  auto lines = decode_field_lines(in);
  if (!lines) return Err(section_error(lines.error()));
  Section out;
  for (auto& [name, value] : *lines) {
    out.fields.set(name, value);
    // Folds ASCII letters in place, independent of the locale: 'C' is 67 - 65 + 97 = 99, which is
    // 'c'. Other bytes stay as they are.
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  out.lines = std::move(*lines);
  return out;
}

// Stores a line, replacing the value of an earlier line of the same name.
void set_line(FieldLines& lines, std::string_view name, std::string_view value) {
  // A replaced line keeps the position of its first occurrence; only a new name goes to the end.
  for (auto& line : lines) {
    if (line.first == name) {
      line.second.assign(value);
      return;
    }
  }
  lines.emplace_back(std::string(name), std::string(value));
}

// Appends `headers` to `lines`, skipping the names in `reserved` (set by the
// codec itself); values must be ASCII (bytes 0x20 to 0x7E and tabs).
Result<void, ConnectError> append_headers(FieldLines& lines, const http::HeaderMap& headers,
                                          std::initializer_list<std::string_view> reserved) {
  // Collected apart from `lines`, so that set_line() replaces repeats among the caller's headers
  // only and cannot overwrite a line the codec has set. It also leaves `lines` untouched when a
  // value is refused.
  FieldLines further;
  for (const auto& [name, value] : headers) {
    // Skipped before the value is checked, so a reserved name with a non-ASCII value is dropped
    // without an error.
    if (std::find(reserved.begin(), reserved.end(), name.text()) != reserved.end()) continue;
    if (!value.is_ascii()) return Err(error(Kind::InvalidHeaderValue));
    set_line(further, name.text(), value.text());  // of a repeated name the last value wins
  }
  lines.insert(lines.end(), std::make_move_iterator(further.begin()), std::make_move_iterator(further.end()));
  return {};
}

// Copies a looked-up value into a string of its own, because the error that carries it outlives
// the decoded section the view points into. An absent field stays absent and is later shown as
// "None".
std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::string some(std::string_view inner) { return "Some(" + std::string(inner) + ")"; }

// A kind's name (its debug form), its fixed text, and whether the payload's text follows it.
struct ConnectErrorRow {
  Kind kind;
  std::string_view name;
  std::string_view text;
  bool shows_payload = false;
};
// Rows follow the order of the Kind enumerators. A new kind needs its row at the same position,
// and a kind added at the end must also become the last kind named in the assertion below the
// table.
constexpr ConnectErrorRow kConnectErrorRows[] = {
    {Kind::UnexpectedEnd, "UnexpectedEnd", "unexpected end of input"},
    {Kind::QpackError, "QpackError", "qpack error"},
    {Kind::UnexpectedFrame, "UnexpectedFrame", "unexpected frame ", true},
    {Kind::InvalidMethod, "InvalidMethod", "invalid method"},
    {Kind::InvalidUrl, "InvalidUrl", "invalid url"},
    {Kind::InvalidStatus, "InvalidStatus", "invalid status"},
    {Kind::WrongStatus, "WrongStatus", "expected 200, got: ", true},
    {Kind::WrongMethod, "WrongMethod", "expected connect, got: ", true},
    {Kind::WrongScheme, "WrongScheme", "expected https, got: ", true},
    {Kind::MissingAuthority, "MissingAuthority", "expected authority header"},
    {Kind::WrongProtocol, "WrongProtocol", "expected webtransport, got: ", true},
    {Kind::MissingPath, "MissingPath", "expected path header"},
    {Kind::InvalidProtocol, "InvalidProtocol", "invalid protocol header"},
    {Kind::StructuredFieldError, "StructuredFieldError", "structured field error: ", true},
    {Kind::FrameTooLarge, "FrameTooLarge", "frame too large"},
    {Kind::Io, "Io", "io error: ", true},
    {Kind::InvalidHeaderValue, "InvalidHeaderValue", "invalid http header value"},
    {Kind::InvalidHeaderName, "InvalidHeaderName", "invalid http header name"},
    {Kind::FieldSectionTooLarge, "FieldSectionTooLarge", "field section too large"},
};
static_assert(kinds_in_order(kConnectErrorRows, Kind::FieldSectionTooLarge));

// `text` in double quotes, with a backslash before each double quote and
// backslash, and control characters escaped.
std::string quote(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned char: with a signed char, bytes from 0x80 up would be negative, pass the `<
  // 0x20` test and be escaped. As it is, they are copied unchanged, so UTF-8 text stays readable.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string render_optional(const std::optional<std::string>& text) {
  return text ? some(quote(*text)) : std::string("None");
}

// Picks the form by the type the variant holds, not by kind_. Status and method appear bare, as in
// Some(404), while scheme and protocol texts go through render_optional() and are quoted, as in
// Some("http").
std::string ConnectError::payload_text() const {
  if (const auto* frame = std::get_if<Frame>(&payload_)) return frame->debug();
  if (const auto* status = std::get_if<std::optional<http::StatusCode>>(&payload_)) {
    // Two layers: `status` points to the variant's alternative, and `*status` is the optional
    // within it, empty when the response had no :status field.
    return *status ? some((*status)->text()) : std::string("None");
  }
  if (const auto* method = std::get_if<std::optional<http::Method>>(&payload_)) {
    return *method ? some((*method)->text()) : std::string("None");
  }
  if (const auto* text = std::get_if<Text>(&payload_)) return render_optional(text->value);
  if (const auto* sfv_error = std::get_if<SfvError>(&payload_)) {
    return std::visit([](const auto& e) { return std::string(e.text()); }, *sfv_error);
  }
  if (const auto* io = std::get_if<IoError>(&payload_)) return io->text();
  return "None";  // a payload kind built without its payload
}

std::string ConnectError::text() const {
  const ConnectErrorRow& row = row_of(kConnectErrorRows, kind_);
  // The fixed text of a kind that shows its payload ends in a space, so the two parts simply join:
  // "expected 200, got: " and "Some(404)".
  return row.shows_payload ? std::string(row.text) + payload_text() : std::string(row.text);
}

std::string ConnectError::debug() const {
  const std::string name(row_of(kConnectErrorRows, kind_).name);
  // An I/O error is tested first because it gives its debug form here, whereas payload_text()
  // would give its display text.
  if (const auto* io = std::get_if<IoError>(&payload_)) return name + "(" + io->debug() + ")";
  // No payload means no parentheses: InvalidUrl, but WrongStatus(Some(404)) or, for a missing
  // status, WrongStatus(None).
  if (std::holds_alternative<std::monostate>(payload_)) return name;
  return name + "(" + payload_text() + ")";
}

// ---- protocol negotiation ------------------------------------------------------

Result<std::string, ConnectError> encode_item(std::string_view protocol) {
  auto s = sfv::serialize_string(protocol);
  if (!s) return Err(ConnectError::structured_field(s.error()));
  return std::move(*s);
}

Result<std::string, ConnectError> encode_list(std::span<const std::string> protocols) {
  if (protocols.empty()) return Err(error(Kind::InvalidProtocol));
  std::string out;
  for (const std::string& p : protocols) {
    auto s = encode_item(p);
    if (!s) return Err(s.error());
    // An empty `out` marks the first member reliably, since even an empty protocol serializes to a
    // pair of quotes. The protocols h3 and moq give "h3", "moq", each in its quotes.
    if (!out.empty()) out += ", ";
    out += *s;
  }
  return out;
}

Result<std::vector<std::string>, ConnectError> decode_list(std::string_view text) {
  auto list = sfv::parse_list(text);
  if (!list) return Err(ConnectError::structured_field(list.error()));
  std::vector<std::string> out;
  out.reserve(list->size());
  for (const sfv::ListMember& member : *list) {
    // A member that is not a single item, such as an inner list, leaves `item` null; an item of
    // another type, such as the number 5, leaves `text_value` null. Both end in the same error,
    // and one such member refuses the whole list.
    const auto* item = std::get_if<sfv::Item>(&member);
    const auto* text_value = item ? std::get_if<std::string>(&item->bare) : nullptr;
    if (!text_value) return Err(error(Kind::InvalidProtocol));
    out.push_back(*text_value);
  }
  // A list without members gives an empty vector, not an error, although encode_list() refuses to
  // write one.
  return out;
}

Result<std::string, ConnectError> decode_item(std::string_view text) {
  auto item = sfv::parse_item(text);
  if (!item) return Err(ConnectError::structured_field(item.error()));
  auto* value = std::get_if<std::string>(&item->bare);
  if (!value) return Err(error(Kind::InvalidProtocol));
  return std::move(*value);
}

// ---- frames --------------------------------------------------------------------

namespace {

// Writes type, length and payload in that order. The section has to be complete beforehand,
// because its length precedes it.
void append_frame(const Bytes& section, Bytes& out) {
  Frame::HEADERS.encode(out);
  VarInt::from_u64(section.size()).value().encode(out);  // at most 16384 + a few bytes
  out.insert(out.end(), section.begin(), section.end());
}

}  // namespace

Result<void, ConnectError> encode_headers_frame(const Headers& headers, Bytes& out) {
  // Encoding into a local buffer keeps `out` unchanged on failure: append_frame() is reached only
  // when the whole section has been encoded.
  Bytes section;
  if (auto r = headers.encode(section); !r) return Err(section_error(r.error()));
  append_frame(section, out);
  return {};
}

Result<void, ConnectError> encode_headers_frame(const FieldLines& lines, Bytes& out) {
  Bytes section;
  if (auto r = encode_field_lines(lines, section); !r) return Err(section_error(r.error()));
  append_frame(section, out);
  return {};
}

// ---- request -------------------------------------------------------------------

ConnectRequest& ConnectRequest::with_protocols(std::vector<std::string> list) & {
  protocols.insert(protocols.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  return *this;
}

ConnectRequest&& ConnectRequest::with_protocols(std::vector<std::string> list) && {
  // Inside the body `*this` is an lvalue, so this call picks the `&` overload and does not
  // recurse. The result refers to the same object, so a temporary request must be moved from or
  // used before the full expression ends.
  return std::move(with_protocols(std::move(list)));
}

Result<FieldLines, ConnectError> ConnectRequest::field_lines() const {
  std::string path = url.path();
  // The path "/chat" with the query "room=1" is sent as "/chat?room=1". A query that is present
  // but empty still adds the "?".
  if (const auto& query = url.query()) path += "?" + *query;  // the fragment is never sent
  // Pseudo-header fields first (RFC 9114 section 4.3).
  FieldLines lines = {
      {std::string(kMethod), "CONNECT"},
      {std::string(kScheme), url.scheme()},
      {std::string(kAuthority), url.authority()},
      {std::string(kPath), std::move(path)},
      {std::string(kProtocol), std::string(kWebTransport)},
      {std::string(kRequestDraftField), std::string(kRequestDraftValue)},
  };
  // With nothing offered the field is left out, since encode_list() treats an empty list as an
  // error.
  if (!protocols.empty()) {
    auto list = encode_list(protocols);
    if (!list) return Err(list.error());
    lines.emplace_back(std::string(kAvailableProtocols), std::move(*list));
  }
  // Only the codec sets these two.
  if (auto r = append_headers(lines, headers, {kAvailableProtocols, kRequestDraftField}); !r) return Err(r.error());
  return lines;
}

Result<void, ConnectError> ConnectRequest::encode(Bytes& out) const {
  auto lines = field_lines();
  if (!lines) return Err(lines.error());
  return encode_headers_frame(*lines, out);
}

// The first failed check decides the error, so reordering the checks changes what callers see for
// a request with several faults. The views taken from `fields` stay usable throughout, as only the
// separate list of lines is moved out at the end.
Result<ConnectRequest, ConnectError> ConnectRequest::decode_headers(ByteView payload) {
  auto decoded = decode_section(payload);
  if (!decoded) return Err(decoded.error());
  const Headers& fields = decoded->fields;

  const auto scheme = fields.get(kScheme);
  // An absent optional compares unequal to any text, so this one test covers both a missing scheme
  // and a wrong one; the error tells them apart as None or Some("http").
  if (scheme != "https") return Err(ConnectError::wrong_scheme(owned(scheme)));
  const auto authority = fields.get(kAuthority);
  if (!authority) return Err(error(Kind::MissingAuthority));
  const auto path = fields.get(kPath);
  if (!path) return Err(error(Kind::MissingPath));

  const auto method_text = fields.get(kMethod);
  // Three outcomes for the method: absent is WrongMethod with None, unparsable is InvalidMethod,
  // and a valid method such as GET is WrongMethod with Some(GET).
  if (!method_text) return Err(ConnectError::wrong_method(std::nullopt));
  auto method = http::Method::parse(*method_text);
  if (!method) return Err(error(Kind::InvalidMethod));
  if (method->text() != "CONNECT") return Err(ConnectError::wrong_method(*method));

  const auto protocol = fields.get(kProtocol);
  if (protocol != kWebTransport) return Err(ConnectError::wrong_protocol(owned(protocol)));

  std::vector<std::string> offered;
  if (const auto list = fields.get(kAvailableProtocols)) {
    auto parsed = decode_list(*list);
    // The parser's own error is dropped: bad syntax and members that are not strings both become
    // InvalidProtocol here, unlike in a direct call of decode_list().
    if (!parsed) return Err(error(Kind::InvalidProtocol));
    offered = std::move(*parsed);
  }

  // The scheme is fixed because it was checked above, and :path brings the query along, so
  // authority and path are joined without a separator.
  auto url = url::Url::parse("https://" + std::string(*authority) + std::string(*path));
  if (!url) return Err(error(Kind::InvalidUrl));

  ConnectRequest request(std::move(*url));
  request.protocols = std::move(offered);
  // Walks the map, so `headers` holds one value for each name, that of its last line, while
  // `request.fields` keeps the repeats too. The draft field is not left out and lands in
  // `headers`; field_lines() skips it there and writes its own when the request is sent again.
  for (const auto& [name, value] : fields) {
    if (name.starts_with(':') || name == kAvailableProtocols) continue;
    auto header_name = http::HeaderName::parse(name);
    if (!header_name) return Err(error(Kind::InvalidHeaderName));
    auto header_value = http::HeaderValue::parse(std::string_view(value));
    if (!header_value) return Err(error(Kind::InvalidHeaderValue));
    request.headers.append(std::move(*header_name), std::move(*header_value));
  }
  request.fields = std::move(decoded->lines);
  return request;
}

std::string ConnectRequest::debug() const {
  std::string list;
  for (const std::string& p : protocols) {
    if (!list.empty()) list += ", ";
    list += quote(p);
  }
  std::ostringstream fields;
  fields << headers;
  // A password in the URL is a credential: logs show it redacted.
  std::string href = url.href();
  if (!url.password().empty()) {
    // Searched together with its delimiters, so that the same characters elsewhere in the URL, for
    // instance in the path, are not taken for the password.
    const std::string secret = ":" + url.password() + "@";
    if (auto at = href.find(secret); at != std::string::npos) href.replace(at, secret.size(), ":<redacted>@");
  }
  return "ConnectRequest { url: " + href + ", protocols: [" + list + "], headers: " + fields.str() + " }";
}

// ---- response ------------------------------------------------------------------

Result<FieldLines, ConnectError> ConnectResponse::field_lines() const {
  FieldLines lines = {
      {std::string(kStatus), status.text()},
      {std::string(kDraftField), std::string(kDraftValue)},  // whatever the status
  };
  // Tests presence, not content: a selected protocol that is an empty string is still sent, as a
  // pair of quotes.
  if (protocol) {
    auto item = encode_item(*protocol);
    if (!item) return Err(item.error());
    lines.emplace_back(std::string(kSelectedProtocol), std::move(*item));
  }
  if (auto r = append_headers(lines, headers, {kSelectedProtocol, kDraftField}); !r) return Err(r.error());
  return lines;
}

Result<void, ConnectError> ConnectResponse::encode(Bytes& out) const {
  auto lines = field_lines();
  if (!lines) return Err(lines.error());
  return encode_headers_frame(*lines, out);
}

Result<ConnectResponse, ConnectError> ConnectResponse::decode_headers(ByteView payload) {
  auto decoded = decode_section(payload);
  if (!decoded) return Err(decoded.error());
  const Headers& fields = decoded->fields;

  const auto status_text = fields.get(kStatus);
  if (!status_text) return Err(ConnectError::wrong_status(std::nullopt));
  auto status = http::StatusCode::parse(*status_text);
  if (!status) return Err(error(Kind::InvalidStatus));
  // A missing status and one such as 404 both give WrongStatus, with None and Some(404); text that
  // does not parse as a status gives InvalidStatus. No response object is returned for a refusal,
  // so the caller learns the status from the error.
  if (!status->is_success()) return Err(ConnectError::wrong_status(*status));

  std::optional<std::string> selected;
  // The field is optional, and without it `protocol` stays empty. The request is not at hand here,
  // so the value is not compared with the protocols offered.
  if (const auto item = fields.get(kSelectedProtocol)) {
    auto parsed = decode_item(*item);
    if (!parsed) return Err(error(Kind::InvalidProtocol));
    selected = std::move(*parsed);
  }
  ConnectResponse response{*status, std::move(selected)};
  response.fields = std::move(decoded->lines);
  return response;
}

std::string ConnectResponse::debug() const {
  return "ConnectResponse { status: " + status.text() + ", protocol: " + render_optional(protocol) + " }";
}

}  // namespace wt::codec
