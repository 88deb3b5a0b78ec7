#include "endpoint/error.h"

namespace wt::endpoint {

std::string ClientError::text() const {
  switch (kind()) {
    case Kind::UnexpectedEnd: return "unexpected end of stream";
    case Kind::Connection: return "connection error: " + get_if<quic::ConnectionError>()->text();
    case Kind::Write: return "failed to write: " + get_if<quic::WriteError>()->text();
    case Kind::Read: return "failed to read: " + get_if<quic::ReadError>()->text();
    case Kind::Settings: return "failed to exchange h3 settings: " + get_if<SettingsError>()->text();
    case Kind::Connect: return "failed to exchange h3 connect: " + get_if<ConnectError>()->text();
    case Kind::Quic: return "quic error: " + get_if<quic::ConnectError>()->text();
    case Kind::InvalidDnsName: {
      const auto* dns = get_if<detail::InvalidDnsName>();
      if (dns->why.empty()) return "invalid DNS name: " + dns->name;
      return "invalid DNS name: " + dns->name + (dns->name.empty() ? "(" : " (") + dns->why + ")";
    }
    case Kind::Tls: return get_if<quic::TlsError>()->text();  // "GnuTLS error: ..."
  }
  return "unexpected end of stream";
}

std::string ServerError::text() const {
  switch (kind()) {
    case Kind::UnexpectedEnd: return "unexpected end of stream";
    case Kind::Connection: return "connection error";
    case Kind::Write: return "failed to write";
    case Kind::Read: return "failed to read";
    case Kind::Settings: return "failed to exchange h3 settings";
    case Kind::Connect: return "failed to exchange h3 connect";
    case Kind::Io: return "io error: " + get_if<IoFailure>()->text();
    case Kind::Tls: return get_if<quic::TlsError>()->text();
  }
  return "unexpected end of stream";
}

}  // namespace wt::endpoint
