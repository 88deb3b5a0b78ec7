/*
 * Runs the CONNECT exchange from either end of a bidirectional stream and turns each failure into
 * a ConnectError. The client path opens a stream, writes the request, reads one HEADERS frame,
 * then checks the status and the selected protocol. The server path accepts a stream and decodes
 * the request into a Connecting, which one answer then consumes. Every answer, refusals included,
 * goes through the respond overload that takes a full response, so the protocol check and the
 * write sit in one place. On success both stream halves move into a Connected.
 */
#include "endpoint/connect.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/kind_table.h"
#include "codec/qpack.h"
#include "log/log.h"

namespace wt::endpoint {

namespace {

// What the carried value shows after its kind's fixed text; a lost connection shows nothing.
struct CarriedText {
  std::string operator()(const codec::ConnectError& e) const { return e.text(); }
  std::string operator()(const quic::ConnectionError&) const { return {}; }
  std::string operator()(const http::StatusCode& status) const {
    const auto reason = http::reason_phrase(status);
    // Status 404 gives "404 Not Found"; a code without a known phrase keeps its number and gets
    // the placeholder.
    return status.text() + " " + (reason ? std::string(*reason) : std::string("<unknown status code>"));
  }
  // Mismatch is a private type of ConnectError and cannot be named here, so a template deduces it.
  // The exact overloads above win for the other alternatives.
  template <class Mismatch>
  std::string operator()(const Mismatch& m) const {
    return m.protocol;
  }
};

// One row per kind, in the order of the kind enum.
constexpr KindText<ConnectError::Kind> kConnectErrorRows[] = {
    {ConnectError::Kind::Protocol, "protocol error: "},
    {ConnectError::Kind::Connection, "connection error"},
    {ConnectError::Kind::ErrorStatus, "http error status: "},
    {ConnectError::Kind::ProtocolMismatch, "server returned protocol not in request: "},
};
// kind() is the variant's index, so the enum, the Payload alternatives and these rows must share
// one order. A kind added at the end needs a row here and must replace ProtocolMismatch in this
// check.
static_assert(kinds_in_order(kConnectErrorRows, ConnectError::Kind::ProtocolMismatch));

}  // namespace

std::string ConnectError::text() const {
  return std::string(row_of(kConnectErrorRows, kind()).text) + std::visit(CarriedText{}, payload_);
}

namespace {

// The comparison is exact, including case. A request that offers no protocols matches nothing, so
// any protocol named in the response is then refused.
bool offered(const codec::ConnectRequest& request, const std::string& protocol) {
  return std::find(request.protocols.begin(), request.protocols.end(), protocol) != request.protocols.end();
}

// The response decoder refuses every status outside 2xx; what the caller must
// see for one is the status itself. Returns the status when `payload` is a
// well-formed field section whose ":status" is a valid code outside 2xx.
std::optional<http::StatusCode> refused_status(ByteView payload) {
  // Decodes the same bytes a second time, because the failed response decode hands back only an
  // error and not the fields.
  Cursor in(payload);
  auto fields = codec::Headers::decode(in);
  if (!fields) return std::nullopt;
  const auto text = fields->get(":status");
  if (!text) return std::nullopt;
  auto status = http::StatusCode::parse(*text);
  // With an unparsable or 2xx status there is no refusal to report, and open falls back to the
  // decoder's own error.
  if (!status || status->is_success()) return std::nullopt;
  return *status;
}

}  // namespace

asio::awaitable<Result<Connected, ConnectError>> Connected::open(quic::QuicConnection& conn,
                                                                 codec::ConnectRequest request) {
  auto stream = co_await conn.open_bi();
  if (!stream) co_return Err(ConnectError::connection(std::move(stream).error()));
  auto& [send, recv] = *stream;
  log::debug("sending CONNECT request", log::field("request", request));

  Bytes frame;
  // The request is encoded in full before the first write, so one that cannot be encoded puts no
  // bytes on the stream.
  if (auto encoded = request.encode(frame); !encoded) co_return Err(ConnectError::protocol(std::move(encoded).error()));
  auto written = co_await send.write_all(quic::SharedBytes::from(std::move(frame)));
  // Once the stream exists, a failed write counts as Protocol, even if losing the connection
  // caused it; Connection is kept for failing to obtain the stream.
  if (!written) co_return Err(ConnectError::protocol(codec::ConnectError(std::move(written).error())));

  auto payload = co_await codec::read_headers_frame(recv);
  if (!payload) co_return Err(ConnectError::protocol(std::move(payload).error()));
  auto response = codec::ConnectResponse::decode_headers(*payload);
  if (!response) {
    if (response.error().kind() == codec::ConnectError::Kind::WrongStatus) {
      if (auto status = refused_status(*payload)) {
        const codec::ConnectResponse refused{*status, std::nullopt};
        log::debug("received CONNECT response", log::field("response", refused));
        co_return Err(ConnectError::error_status(*status));
      }
    }
    co_return Err(ConnectError::protocol(std::move(response).error()));
  }
  log::debug("received CONNECT response", log::field("response", *response));

  // The decoder accepted the status: it is 2xx.
  if (response->protocol && !offered(request, *response->protocol)) {
    // Reached only when the response names a protocol. A response that names none is accepted even
    // if the request offered some.
    co_return Err(ConnectError::protocol_mismatch(*response->protocol));
  }
  // The inner braces initialize the ConnectStream base. send and recv are references into
  // `stream`, so these moves empty it.
  co_return Connected{{std::move(request), std::move(*response), std::move(send), std::move(recv)}};
}

asio::awaitable<Result<Connecting, ConnectError>> Connecting::accept(quic::QuicConnection& conn) {
  auto stream = co_await conn.accept_bi();
  if (!stream) co_return Err(ConnectError::connection(std::move(stream).error()));
  auto& [send, recv] = *stream;

  auto request = co_await codec::ConnectRequest::read(recv);
  if (!request) co_return Err(ConnectError::protocol(std::move(request).error()));
  log::debug("received CONNECT request", log::field("request", *request));
  co_return Connecting(std::move(*request), std::move(send), std::move(recv));
}

// The coroutine works on this object's members, so the Connecting must stay alive until the await
// completes. Nothing is moved out of them before the last line, so after a failure the stream
// halves still belong to this object.
asio::awaitable<Result<Connected, ConnectError>> Connecting::respond(codec::ConnectResponse response) && {
  if (response.protocol && !offered(request_, *response.protocol)) {
    co_return Err(ConnectError::protocol_mismatch(*response.protocol));
  }
  // Built before the write, so a response whose fields cannot be produced fails with nothing sent.
  auto lines = response.field_lines();
  if (!lines) co_return Err(ConnectError::protocol(std::move(lines).error()));
  log::debug("sending CONNECT response", log::field("response", response));
  if (auto written = co_await response.write(send_); !written) {
    co_return Err(ConnectError::protocol(std::move(written).error()));
  }
  response.fields = std::move(*lines);  // as sent
  co_return Connected{{std::move(request_), std::move(response), std::move(send_), std::move(recv_)}};
}

asio::awaitable<Result<Connected, ConnectError>> Connecting::respond(http::StatusCode status) && {
  // Named, not a temporary inside the co_await: g++ 12 destroys such a
  // temporary twice.
  codec::ConnectResponse response{status, std::nullopt};
  // The argument's type selects the overload above, so this is not recursion.
  co_return co_await std::move(*this).respond(std::move(response));
}

asio::awaitable<Result<quic::QuicSendStream, ConnectError>> Connecting::reject(codec::ConnectResponse response) && {
  auto connected = co_await std::move(*this).respond(std::move(response));
  if (!connected) co_return Err(std::move(connected).error());
  (void)connected->send.finish();  // a stream the peer already stopped changes nothing
  // Only the send half leaves; the request, the response and the receive half are destroyed with
  // `connected`.
  co_return std::move(connected->send);
}

asio::awaitable<Result<void, ConnectError>> Connecting::reject(http::StatusCode status) && {
  codec::ConnectResponse response{status, std::nullopt};
  auto rejected = co_await std::move(*this).reject(std::move(response));
  // On success the finished send half is dropped when this function returns. A caller that must
  // wait for the acknowledgement needs the overload that returns the stream.
  if (!rejected) co_return Err(std::move(rejected).error());
  co_return Result<void, ConnectError>{};
}

}  // namespace wt::endpoint
