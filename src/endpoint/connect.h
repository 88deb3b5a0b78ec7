#pragma once
// The extended CONNECT exchange that requests a WebTransport session (RFC 9220,
// draft-ietf-webtrans-http3 section 3.2) on the connection's first
// bidirectional stream, once the SETTINGS exchange has succeeded. The client
// runs Connected::open; the server runs Connecting::accept and later answers
// with Connecting::respond or Connecting::reject.
//
// Threading: every operation runs inside its caller's task; a Connecting has a
// single owner.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "codec/connect.h"
#include "http/status_code.h"
#include "quic/error.h"
#include "quic/quic_connection.h"
#include "quic/quic_stream.h"
#include "session/handshake.h"

namespace wt::endpoint {

// Why the CONNECT exchange failed.
class ConnectError {
 public:
  enum class Kind {
    Protocol,          // the request or response could not be encoded, written, read or decoded
    Connection,        // the connection went away before the CONNECT stream existed
    ErrorStatus,       // the response status is not 2xx
    ProtocolMismatch,  // the response selects a protocol the request did not offer
  };

  static ConnectError protocol(codec::ConnectError e) { return ConnectError(std::move(e)); }
  static ConnectError connection(quic::ConnectionError e) { return ConnectError(std::move(e)); }
  static ConnectError error_status(http::StatusCode status) { return ConnectError(status); }
  static ConnectError protocol_mismatch(std::string protocol) { return ConnectError(Mismatch{std::move(protocol)}); }

  Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
  const codec::ConnectError* codec_error() const noexcept { return std::get_if<codec::ConnectError>(&payload_); }
  const quic::ConnectionError* connection_error() const noexcept {
    return std::get_if<quic::ConnectionError>(&payload_);
  }
  const http::StatusCode* status() const noexcept { return std::get_if<http::StatusCode>(&payload_); }
  // ProtocolMismatch: the protocol the response named.
  const std::string* protocol_name() const noexcept {
    const auto* m = std::get_if<Mismatch>(&payload_);
    return m ? &m->protocol : nullptr;
  }

  // "protocol error: ...", "connection error", "http error status: 404 Not Found",
  // "server returned protocol not in request: ...".
  std::string text() const;

  friend bool operator==(const ConnectError&, const ConnectError&) = default;

 private:
  struct Mismatch {
    std::string protocol;
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
  };
  using Payload = std::variant<codec::ConnectError, quic::ConnectionError, http::StatusCode, Mismatch>;
  explicit ConnectError(Payload p) : payload_(std::move(p)) {}
  Payload payload_;
};

// A finished exchange, in either role: the request (as sent or received), the
// response (as received or sent), our half of the CONNECT stream, still open,
// and the peer's half, just after the request or response. Session::create
// takes it over; the stream ID becomes the session ID.
struct Connected : session::ConnectStream {

  // Client: opens the CONNECT stream, sends `request` and reads the response,
  // which must have a 2xx status (every 2xx establishes the session,
  // draft-ietf-webtrans-http3 section 3.2) and, when it names a protocol, one
  // offered.
  static asio::awaitable<Result<Connected, ConnectError>> open(quic::QuicConnection& conn,
                                                               codec::ConnectRequest request);
};

// Server: a request received and not yet answered. Released unanswered, it
// drops the CONNECT stream.
class Connecting {
 public:
  // Takes the peer's next bidirectional stream as the CONNECT stream and reads
  // the request from it.
  static asio::awaitable<Result<Connecting, ConnectError>> accept(quic::QuicConnection& conn);

  const codec::ConnectRequest& request() const noexcept { return request_; }

  // Answers with `response`. A protocol the request did not offer fails before
  // anything is written.
  asio::awaitable<Result<Connected, ConnectError>> respond(codec::ConnectResponse response) &&;
  // Answers with `status` and no protocol (the same bytes as the response form).
  asio::awaitable<Result<Connected, ConnectError>> respond(http::StatusCode status) &&;
  // Answers with `response`, then finishes our half of the stream, which it
  // returns so that the caller can wait for the answer's acknowledgement.
  asio::awaitable<Result<quic::QuicSendStream, ConnectError>> reject(codec::ConnectResponse response) &&;
  // Answers with `status` and no protocol, then finishes our half of the stream.
  asio::awaitable<Result<void, ConnectError>> reject(http::StatusCode status) &&;

 private:
  Connecting(codec::ConnectRequest request, quic::QuicSendStream send, quic::QuicRecvStream recv)
      : request_(std::move(request)), send_(std::move(send)), recv_(std::move(recv)) {}

  codec::ConnectRequest request_;  // the decoded request
  quic::QuicSendStream send_;      // our half of the CONNECT stream
  quic::QuicRecvStream recv_;      // the peer's half, just after the request
};

}  // namespace wt::endpoint
