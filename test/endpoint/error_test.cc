// The texts of the errors a client and a server return while establishing a session, every
// kind: a client's connect rejects with them, and the server's hide what they carry.
#include "endpoint/error.h"

#include <gtest/gtest.h>

namespace wt::endpoint {
namespace {

// Used in both tables, so that the same cause can be seen in the client's text and missing from
// the server's.
const quic::ConnectionError kReset = quic::ConnectionError::of(quic::ConnectionError::Kind::Reset);

TEST(ClientErrorText, EveryKind) {
  // The client's text appends the cause after a colon. The connect case still ends at "connection
  // error", because the ConnectError inside drops its own cause. A DNS name takes an optional
  // reason in brackets, and an empty name leaves the reason alone, without a double space.
  const std::pair<ClientError, std::string> cases[] = {
      {ClientError::unexpected_end(), "unexpected end of stream"},
      {ClientError::connection(kReset), "connection error: reset by peer"},
      {ClientError::write(quic::WriteError::stopped(3)), "failed to write: sending stopped by peer: error 3"},
      {ClientError::read(quic::ReadError::reset(4)), "failed to read: stream reset by peer: error 4"},
      {ClientError::settings(SettingsError::webtransport_unsupported()),
       "failed to exchange h3 settings: WebTransport is not supported"},
      {ClientError::connect(ConnectError::connection(kReset)), "failed to exchange h3 connect: connection error"},
      {ClientError::quic({quic::ConnectError::Kind::EndpointStopping, {}}), "quic error: endpoint stopping"},
      {ClientError::invalid_dns_name("a..b"), "invalid DNS name: a..b"},
      {ClientError::invalid_dns_name("a..b", "no such host"), "invalid DNS name: a..b (no such host)"},
      {ClientError::invalid_dns_name("", "the URL has no host"), "invalid DNS name: (the URL has no host)"},
      {ClientError::tls(quic::TlsError{"The request is invalid."}), "GnuTLS error: The request is invalid."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

TEST(ServerErrorText, EveryKind) {
  // For the causes shared with the client's table, the text stops after the general part: error
  // codes 3 and 4 do not appear. The io and tls kinds do show their detail. The words after "io
  // error: " are the platform's own message for address_in_use, so they depend on the system's C++
  // library.
  const std::pair<ServerError, std::string> cases[] = {
      {ServerError::unexpected_end(), "unexpected end of stream"},
      {ServerError::connection(kReset), "connection error"},
      {ServerError::write(quic::WriteError::stopped(3)), "failed to write"},
      {ServerError::read(quic::ReadError::reset(4)), "failed to read"},
      {ServerError::settings(SettingsError::webtransport_unsupported()), "failed to exchange h3 settings"},
      {ServerError::connect(ConnectError::connection(kReset)), "failed to exchange h3 connect"},
      {ServerError::io(std::make_error_code(std::errc::address_in_use)), "io error: Address already in use"},
      {ServerError::tls(quic::TlsError{"The request is invalid."}), "GnuTLS error: The request is invalid."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

}  // namespace
}  // namespace wt::endpoint
