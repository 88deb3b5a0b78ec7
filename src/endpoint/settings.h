#pragma once
// The HTTP/3 SETTINGS exchange (RFC 9114 section 6.2.1) that opens every
// WebTransport connection, in both roles: we open our control stream and write
// our SETTINGS, and we accept the peer's control stream and read its SETTINGS,
// which must enable WebTransport (draft-ietf-webtrans-http3 section 3.1).
//
// Threading: runs inside the caller's task; the two halves are interleaved on
// one strand and share nothing mutable.
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "codec/settings.h"
#include "quic/error.h"
#include "quic/quic_connection.h"
#include "quic/quic_stream.h"
#include "session/handshake.h"

namespace wt::endpoint {

// Why the SETTINGS exchange failed.
class SettingsError {
 public:
  enum class Kind {
    Protocol,                 // the peer's control stream is malformed, or writing ours failed
    WebTransportUnsupported,  // the peer's SETTINGS do not enable WebTransport
    Connection,               // the connection went away while a stream was opened or accepted
  };

  static SettingsError protocol(codec::SettingsError e) { return SettingsError(std::move(e)); }
  static SettingsError webtransport_unsupported() { return SettingsError(std::monostate{}); }
  static SettingsError connection(quic::ConnectionError e) { return SettingsError(std::move(e)); }

  Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
  // Protocol: the codec's error.
  const codec::SettingsError* codec_error() const noexcept { return std::get_if<codec::SettingsError>(&payload_); }
  // Connection: why the connection ended (not part of the text).
  const quic::ConnectionError* connection_error() const noexcept {
    return std::get_if<quic::ConnectionError>(&payload_);
  }

  // "protocol error: ...", "WebTransport is not supported", "connection error".
  std::string text() const;

  // Keeps `streams` (control streams obtained before the failure) alive for as
  // long as the error or a copy of it lives, so that the caller can close the
  // connection before they are released: a peer that sees a control stream
  // stopped or finished while the connection lives closes it with
  // H3_CLOSED_CRITICAL_STREAM (RFC 9114 section 6.2.1) on its own account.
  SettingsError&& holding(std::shared_ptr<const void> streams) &&;

  // The held streams take no part in the comparison.
  friend bool operator==(const SettingsError& a, const SettingsError& b) { return a.payload_ == b.payload_; }

 private:
  using Payload = std::variant<codec::SettingsError, std::monostate, quic::ConnectionError>;
  explicit SettingsError(Payload p) : payload_(std::move(p)) {}
  Payload payload_;
  std::shared_ptr<const void> held_;  // see holding()
};

// A finished exchange: both control streams (`send`, ours, with our SETTINGS
// frame written in full; `recv`, the peer's, with its stream type and SETTINGS
// frame consumed), handed to Session::create, which keeps them for the
// session's life. Neither is read or written again; releasing them is the
// transport's ordinary stream release (our control stream is never finished
// explicitly).
struct Settings : session::ControlStreams {

  // Runs both halves at once in the caller's task, the open half advanced
  // first; the first failure ends the exchange and releases the other half's
  // stream. No timeout of its own: only the connection's end stops a wait.
  static asio::awaitable<Result<Settings, SettingsError>> connect(quic::QuicConnection& conn);

  // Opens our control stream and writes our SETTINGS, announcing WebTransport
  // with at most one session.
  static asio::awaitable<Result<quic::QuicSendStream, SettingsError>> open(quic::QuicConnection& conn);
  // Accepts the peer's first unidirectional stream and reads its SETTINGS; any
  // stream type other than control fails (no later stream is waited for).
  static asio::awaitable<Result<quic::QuicRecvStream, SettingsError>> accept(quic::QuicConnection& conn);
};

}  // namespace wt::endpoint
