#pragma once
// The errors the client and the server return while establishing a session.
// They carry this layer's SettingsError and ConnectError, so they live here
// rather than with the session layer's errors. The server's texts hide what
// they carry: a failed handshake is never shown to the application anyway.
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "endpoint/connect.h"
#include "endpoint/settings.h"
#include "quic/error.h"
#include "quic/tls_config.h"

namespace wt::endpoint {

// An operating-system I/O error, shared so that the errors holding it stay cheap to copy.
struct IoFailure {
  std::shared_ptr<const std::error_code> code;  // never null

  explicit IoFailure(std::error_code ec) : code(std::make_shared<const std::error_code>(ec)) {}
  std::string text() const { return code->message(); }
  friend bool operator==(const IoFailure& a, const IoFailure& b) { return *a.code == *b.code; }
};

namespace detail {
struct UnexpectedEnd {
  friend bool operator==(const UnexpectedEnd&, const UnexpectedEnd&) = default;
};
struct InvalidDnsName {
  std::string name;
  std::string why;  // what the lookup said, shown after the name; may be empty
  friend bool operator==(const InvalidDnsName&, const InvalidDnsName&) = default;
};
}  // namespace detail

class ClientError {
 public:
  enum class Kind { UnexpectedEnd, Connection, Write, Read, Settings, Connect, Quic, InvalidDnsName, Tls };

  static ClientError unexpected_end() { return ClientError(detail::UnexpectedEnd{}); }
  static ClientError connection(quic::ConnectionError e) { return ClientError(std::move(e)); }
  static ClientError write(quic::WriteError e) { return ClientError(std::move(e)); }
  static ClientError read(quic::ReadError e) { return ClientError(std::move(e)); }
  static ClientError settings(SettingsError e) { return ClientError(std::move(e)); }
  static ClientError connect(ConnectError e) { return ClientError(std::move(e)); }
  static ClientError quic(quic::ConnectError e) { return ClientError(std::move(e)); }
  // `why` says what went wrong with the name ("the URL has no host", the resolver's error, ...).
  static ClientError invalid_dns_name(std::string name, std::string why = {}) {
    return ClientError(detail::InvalidDnsName{std::move(name), std::move(why)});
  }
  static ClientError tls(quic::TlsError e) { return ClientError(std::move(e)); }

  Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
  // The carried error of the kind of the same name, or null.
  template <class E>
  const E* get_if() const noexcept { return std::get_if<E>(&payload_); }

  // "failed to exchange h3 settings: WebTransport is not supported", ...
  std::string text() const;

  friend bool operator==(const ClientError&, const ClientError&) = default;

 private:
  using Payload = std::variant<detail::UnexpectedEnd, quic::ConnectionError, quic::WriteError, quic::ReadError,
                               SettingsError, ConnectError, quic::ConnectError, detail::InvalidDnsName, quic::TlsError>;
  explicit ClientError(Payload p) : payload_(std::move(p)) {}
  Payload payload_;
};

class ServerError {
 public:
  enum class Kind { UnexpectedEnd, Connection, Write, Read, Settings, Connect, Io, Tls };

  static ServerError unexpected_end() { return ServerError(detail::UnexpectedEnd{}); }
  static ServerError connection(quic::ConnectionError e) { return ServerError(std::move(e)); }
  static ServerError write(quic::WriteError e) { return ServerError(std::move(e)); }
  static ServerError read(quic::ReadError e) { return ServerError(std::move(e)); }
  static ServerError settings(SettingsError e) { return ServerError(std::move(e)); }
  static ServerError connect(ConnectError e) { return ServerError(std::move(e)); }
  static ServerError io(std::error_code ec) { return ServerError(IoFailure(ec)); }
  static ServerError tls(quic::TlsError e) { return ServerError(std::move(e)); }

  Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
  template <class E>
  const E* get_if() const noexcept { return std::get_if<E>(&payload_); }

  // "failed to exchange h3 connect", "io error: Address already in use", ...
  std::string text() const;

  friend bool operator==(const ServerError&, const ServerError&) = default;

 private:
  using Payload = std::variant<detail::UnexpectedEnd, quic::ConnectionError, quic::WriteError, quic::ReadError,
                               SettingsError, ConnectError, IoFailure, quic::TlsError>;
  explicit ServerError(Payload p) : payload_(std::move(p)) {}
  Payload payload_;
};

}  // namespace wt::endpoint
