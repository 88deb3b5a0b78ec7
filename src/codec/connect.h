#pragma once
// The extended CONNECT request and response that open a WebTransport session
// (RFC 9220, draft-ietf-webtrans-http3), each one HTTP/3 HEADERS frame holding a
// QPACK field section, and the negotiation of application protocols through the
// structured fields "wt-available-protocols" (an sf-list of sf-strings) and
// "wt-protocol" (an sf-string item).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "codec/frame.h"
#include "codec/grease.h"
#include "codec/io_error.h"
#include "codec/qpack.h"
#include "codec/stream_io.h"
#include "codec/varint.h"
#include "http/header_map.h"
#include "http/method.h"
#include "http/status_code.h"
#include "quic/buffer.h"
#include "sfv/error.h"
#include "url/url.h"

namespace wt::codec {

// Why a CONNECT request or response could not be read, decoded or encoded.
class ConnectError {
 public:
  enum class Kind {
    UnexpectedEnd,
    QpackError,
    UnexpectedFrame,
    InvalidMethod,
    InvalidUrl,
    InvalidStatus,
    WrongStatus,
    WrongMethod,
    WrongScheme,
    MissingAuthority,
    WrongProtocol,
    MissingPath,
    InvalidProtocol,
    StructuredFieldError,
    FrameTooLarge,
    Io,
    InvalidHeaderValue,
    InvalidHeaderName,
    FieldSectionTooLarge,
  };
  // The structured-field codec's failure.
  using SfvError = std::variant<sfv::ParseError, sfv::SerializeError>;

  // A kind without payload. Precondition: `kind` is not one of UnexpectedFrame,
  // WrongStatus, WrongMethod, WrongScheme, WrongProtocol, StructuredFieldError, Io.
  static ConnectError of(Kind kind) { return ConnectError(kind, std::monostate{}); }
  static ConnectError unexpected_frame(Frame frame) { return ConnectError(Kind::UnexpectedFrame, frame); }
  static ConnectError wrong_status(std::optional<http::StatusCode> got) { return ConnectError(Kind::WrongStatus, got); }
  static ConnectError wrong_method(std::optional<http::Method> got) { return ConnectError(Kind::WrongMethod, got); }
  static ConnectError wrong_scheme(std::optional<std::string> got) { return ConnectError(Kind::WrongScheme, Text{std::move(got)}); }
  static ConnectError wrong_protocol(std::optional<std::string> got) {
    return ConnectError(Kind::WrongProtocol, Text{std::move(got)});
  }
  static ConnectError structured_field(SfvError e) { return ConnectError(Kind::StructuredFieldError, e); }
  // Any stream I/O error converts into Io.
  ConnectError(IoError io) : kind_(Kind::Io), payload_(std::move(io)) {}
  ConnectError(quic::ReadError e) : ConnectError(IoError(std::move(e))) {}
  ConnectError(quic::ReadExactError e) : ConnectError(IoError(std::move(e))) {}
  ConnectError(quic::WriteError e) : ConnectError(IoError(std::move(e))) {}

  Kind kind() const noexcept { return kind_; }
  // UnexpectedFrame: the frame type read.
  const Frame* frame() const noexcept { return std::get_if<Frame>(&payload_); }
  // Io: the stream's error.
  const IoError* io() const noexcept { return std::get_if<IoError>(&payload_); }
  // StructuredFieldError: the codec's failure.
  const SfvError* sfv_error() const noexcept { return std::get_if<SfvError>(&payload_); }

  // The display text: "unexpected end of input", "expected 200, got: Some(404)", ...
  std::string text() const;
  // The kind's name, with its payload in parentheses.
  std::string debug() const;

  friend bool operator==(const ConnectError&, const ConnectError&) = default;

 private:
  struct Text {
    std::optional<std::string> value;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using Payload = std::variant<std::monostate, Frame, std::optional<http::StatusCode>, std::optional<http::Method>,
                               Text, SfvError, IoError>;
  ConnectError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  // The payload as the display text shows it after the kind's fixed prefix.
  std::string payload_text() const;

  Kind kind_;
  Payload payload_;
};

inline std::ostream& operator<<(std::ostream& os, const ConnectError& e) { return os << e.debug(); }

// "None", or "Some(...)" around `text` in double quotes with a backslash before
// each double quote and backslash and control characters escaped.
std::string render_optional(const std::optional<std::string>& text);

// The extended CONNECT request of a WebTransport session.
struct ConnectRequest {
  url::Url url;                        // the session's URL
  std::vector<std::string> protocols;  // application protocols offered, in preference order
  http::HeaderMap headers;             // further request fields
  // Every field line of a decoded request, in wire order, pseudo-header fields
  // included, names in lower case; empty for a request built here.
  FieldLines fields;

  // A request for `url`, offering no protocols, with no further fields.
  explicit ConnectRequest(url::Url url) : url(std::move(url)) {}

  // Appends `list` to the offered protocols.
  ConnectRequest& with_protocols(std::vector<std::string> list) &;
  ConnectRequest&& with_protocols(std::vector<std::string> list) &&;

  // The field lines encode() sends, in that order: the pseudo-header fields,
  // "sec-webtransport-http3-draft02: 1", "wt-available-protocols" when
  // protocols are offered, then `headers` (the names this list sets itself are
  // skipped; of a repeated name only the last value is sent).
  Result<FieldLines, ConnectError> field_lines() const;
  // Appends one HEADERS frame; on failure `out` is unchanged.
  Result<void, ConnectError> encode(Bytes& out) const;
  // Builds a request from a HEADERS frame payload, checking the pseudo-header
  // fields in a fixed order (scheme, authority, path, method, protocol).
  static Result<ConnectRequest, ConnectError> decode_headers(ByteView payload);
  // Reads the first HEADERS frame of `stream` and decodes it.
  template <RecvStream S>
  static asio::awaitable<Result<ConnectRequest, ConnectError>> read(S& stream);

  // "ConnectRequest { url: ..., protocols: [...], headers: {...} }", for logs.
  std::string debug() const;
};

// The response to a CONNECT request.
struct ConnectResponse {
  http::StatusCode status;              // the response status
  std::optional<std::string> protocol;  // the application protocol the server selected
  // Further fields to send; a decoded response leaves it empty (see `fields`).
  http::HeaderMap headers = {};
  // Every field line of a decoded response, in wire order, names in lower
  // case; empty for a response built here.
  FieldLines fields = {};

  // The field lines encode() sends, in that order: ":status",
  // "sec-webtransport-http3-draft: draft02", "wt-protocol" when a protocol is
  // selected, then `headers` (the names this list sets itself are skipped; of a
  // repeated name only the last value is sent).
  Result<FieldLines, ConnectError> field_lines() const;
  // Appends one HEADERS frame; on failure `out` is unchanged.
  Result<void, ConnectError> encode(Bytes& out) const;
  // Builds a response from a HEADERS frame payload; every 2xx status is accepted.
  static Result<ConnectResponse, ConnectError> decode_headers(ByteView payload);
  // Encodes and writes the whole frame; the stream is not finished. Nothing is
  // written when encoding fails; a write failure gives Io.
  template <SendStream S>
  asio::awaitable<Result<void, ConnectError>> write(S& stream) const;

  // "ConnectResponse { status: 200, protocol: Some(\"h3\") }", for logs.
  std::string debug() const;
};

inline std::ostream& operator<<(std::ostream& os, const ConnectRequest& r) { return os << r.debug(); }
inline std::ostream& operator<<(std::ostream& os, const ConnectResponse& r) { return os << r.debug(); }

// Largest HEADERS payload read; also the QPACK limit on a field section.
inline constexpr std::uint64_t kMaxHeadersFrameSize = kMaxFieldSectionSize;
// Largest payload of any other frame read (reserved frames before the HEADERS frame).
inline constexpr std::uint64_t kMaxFrameSize = 65536;

// Appends `headers` as one HEADERS frame (RFC 9114 section 7.2.2); on failure
// `out` is unchanged.
Result<void, ConnectError> encode_headers_frame(const Headers& headers, Bytes& out);
// The same for field lines, in their order.
Result<void, ConnectError> encode_headers_frame(const FieldLines& lines, Bytes& out);

// Reads frames until the first that is not reserved and returns its payload when
// it is a HEADERS frame. Reserved frames are skipped; nothing after the HEADERS
// frame is read. A failed read leaves the stream at an undefined position.
template <RecvStream S>
asio::awaitable<Result<Bytes, ConnectError>> read_headers_frame(S& stream);

// "wt-available-protocols": the protocols as an sf-list of sf-strings. An empty
// list is InvalidProtocol; a character outside 0x20 to 0x7E is StructuredFieldError.
Result<std::string, ConnectError> encode_list(std::span<const std::string> protocols);
// Parses an sf-list whose members are all sf-strings (parameters ignored). A
// parse failure is StructuredFieldError; any other member is InvalidProtocol.
Result<std::vector<std::string>, ConnectError> decode_list(std::string_view text);
// "wt-protocol": the protocol as an sf-string.
Result<std::string, ConnectError> encode_item(std::string_view protocol);
// Parses an sf-item that must be an sf-string (parameters ignored).
Result<std::string, ConnectError> decode_item(std::string_view text);

// ---- templates -----------------------------------------------------------------

namespace detail {
// A failed read_exact as a ConnectError: the end of the stream is UnexpectedEnd.
inline ConnectError read_failure(const quic::ReadExactError& e) {
  if (e.finished_early()) return ConnectError::of(ConnectError::Kind::UnexpectedEnd);
  return ConnectError(e.read);
}
}  // namespace detail

template <RecvStream S>
asio::awaitable<Result<Bytes, ConnectError>> read_headers_frame(S& stream) {
  using Kind = ConnectError::Kind;
  for (;;) {
    auto type = co_await VarInt::read(stream);
    if (!type) co_return Err(ConnectError::of(Kind::UnexpectedEnd));
    auto length = co_await VarInt::read(stream);
    if (!length) co_return Err(ConnectError::of(Kind::UnexpectedEnd));
    const Frame frame(*type);
    if (frame == Frame::HEADERS && length->value() > kMaxHeadersFrameSize) {
      co_return Err(ConnectError::of(Kind::FieldSectionTooLarge));
    }
    if (length->value() > kMaxFrameSize) co_return Err(ConnectError::of(Kind::FrameTooLarge));

    if (frame.is_grease()) {
      auto skipped = co_await skip_exact(stream, length->value());
      if (!skipped) co_return Err(detail::read_failure(skipped.error()));
      continue;
    }

    Bytes payload(static_cast<std::size_t>(length->value()));
    if (!payload.empty()) {
      auto got = co_await stream.read_exact(std::span<std::uint8_t>(payload));
      if (!got) co_return Err(detail::read_failure(got.error()));
    }
    // Any other frame before the HEADERS frame is refused, after its payload.
    if (frame != Frame::HEADERS) co_return Err(ConnectError::unexpected_frame(frame));
    co_return payload;
  }
}

template <RecvStream S>
asio::awaitable<Result<ConnectRequest, ConnectError>> ConnectRequest::read(S& stream) {
  auto payload = co_await read_headers_frame(stream);
  if (!payload) co_return Err(std::move(payload).error());
  co_return decode_headers(*payload);
}

template <SendStream S>
asio::awaitable<Result<void, ConnectError>> ConnectResponse::write(S& stream) const {
  Bytes frame;
  if (auto encoded = encode(frame); !encoded) co_return Err(std::move(encoded).error());
  auto written = co_await stream.write_all(quic::SharedBytes::from(std::move(frame)));
  if (!written) co_return Err(ConnectError(std::move(written).error()));
  co_return Result<void, ConnectError>{};
}

}  // namespace wt::codec
