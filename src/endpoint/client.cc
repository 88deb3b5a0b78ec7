#include "endpoint/client.h"

#include <string>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <asio/ip/udp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "endpoint/connect.h"
#include "endpoint/settings.h"
#include "endpoint/system_roots.h"

namespace wt::endpoint {

quic::TransportConfig transport_config(std::optional<quic::CongestionControl> congestion) {
  quic::TransportConfig config;
  if (congestion) config.congestion = *congestion;
  return config;
}

std::string ClientBuildError::text() const {
  if (const auto* tls = std::get_if<quic::TlsError>(&cause)) return tls->text();
  return "io error: " + std::get<std::error_code>(cause).message();
}

ClientBuilder&& ClientBuilder::with_congestion_controller(quic::CongestionControl congestion) && {
  congestion_ = congestion;
  return std::move(*this);
}

Result<Client, ClientBuildError> ClientBuilder::with_system_roots(const runtime::Executor& executor) && {
  auto tls = quic::ClientTlsConfig::with_roots(system_root_store(), provider_->priority());
  if (!tls) return Err(ClientBuildError{std::move(tls).error()});
  return std::move(*this).build(executor, std::move(*tls));
}

Result<Client, ClientBuildError> ClientBuilder::with_server_certificate_hashes(const runtime::Executor& executor,
                                                                               std::vector<Bytes> hashes) && {
  auto verifier = std::make_shared<const ServerFingerprints>(std::move(hashes), provider_);
  auto tls = quic::ClientTlsConfig::with_verifier(std::move(verifier), provider_->priority());
  if (!tls) return Err(ClientBuildError{std::move(tls).error()});
  return std::move(*this).build(executor, std::move(*tls));
}

ClientBuilder&& ClientBuilder::with_liveness(Liveness liveness) && {
  liveness_ = liveness;
  return std::move(*this);
}

DangerousClientBuilder ClientBuilder::dangerous() && { return DangerousClientBuilder(std::move(*this)); }

Result<Client, ClientBuildError> DangerousClientBuilder::with_no_certificate_verification(
    const runtime::Executor& executor) && {
  auto verifier = std::make_shared<const NoCertificateVerification>(inner_.provider());
  auto tls = quic::ClientTlsConfig::with_verifier(std::move(verifier), inner_.provider()->priority());
  if (!tls) return Err(ClientBuildError{std::move(tls).error()});
  return std::move(inner_).build(executor, std::move(*tls));
}

Result<Client, ClientBuildError> ClientBuilder::build(const runtime::Executor& executor,
                                                      std::shared_ptr<const quic::ClientTlsConfig> tls) && {
  // The default local address is "[::]:0" with IPv6-only off, so IPv4 servers
  // are reached through IPv4-mapped addresses.
  auto endpoint = quic::QuicEndpoint::client(executor);
  if (!endpoint) return Err(ClientBuildError{endpoint.error()});
  quic::TransportConfig transport = transport_config(congestion_);
  liveness_.apply(transport);
  return Client(std::move(*endpoint), quic::ClientConfig{std::move(tls), transport});
}

namespace {

struct Remote {
  asio::ip::udp::endpoint address;
  std::string server_name;
};

asio::ip::address_v6 to_address(const url::Ipv6Address& pieces) {
  asio::ip::address_v6::bytes_type bytes{};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    bytes[2 * i] = static_cast<unsigned char>(pieces[i] >> 8);
    bytes[2 * i + 1] = static_cast<unsigned char>(pieces[i] & 0xff);
  }
  return asio::ip::address_v6(bytes);
}

// The remote address and TLS server name of `url`: an IP literal as is, a
// domain by the first address that resolution yields.
asio::awaitable<Result<Remote, ClientError>> resolve(const url::Url& url) {
  // The URL parser drops a port equal to the scheme's default; absent means 443.
  const std::uint16_t port = url.port_number().value_or(443);
  switch (url.host_kind()) {
    case url::HostKind::None:
    case url::HostKind::Empty: co_return Err(ClientError::invalid_dns_name("", "the URL has no host"));
    case url::HostKind::Ipv4:
      co_return Remote{{asio::ip::address_v4(*url.ipv4_address()), port}, url.host_text()};
    case url::HostKind::Ipv6: co_return Remote{{to_address(*url.ipv6_address()), port}, url.host_text()};
    case url::HostKind::Domain:
    case url::HostKind::Opaque: break;
  }
  const std::string host = url.host_text();
  asio::ip::udp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port),
                                                       asio::experimental::as_tuple(asio::use_awaitable));
  // The resolver's own words follow the name: a name that does not exist and a lookup that could
  // not be made (no network, no resolver) call for different fixes.
  if (ec) {
    co_return Err(ClientError::invalid_dns_name(host, "the name lookup failed: " + ec.message() +
                                                          "; check the host name and the system's resolver"));
  }
  if (results.empty()) co_return Err(ClientError::invalid_dns_name(host, "the name has no address"));
  co_return Remote{results.begin()->endpoint(), host};
}

// The whole set-up. Run as the branch of a race with the set-up deadline too: once the deadline
// has won, it ends at its next step with a value instead of an exception (see
// session/cancellation.h); each QUIC operation it waits on completes at once when cancelled.
asio::awaitable<Result<session::Session, ClientError>> connect_now(quic::QuicEndpoint endpoint,
                                                                  quic::ClientConfig config,
                                                                  codec::ConnectRequest request,
                                                                  quic::ConnectionPlace place) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto remote = co_await resolve(request.url);
  if (!remote) co_return Err(std::move(remote).error());

  runtime::Executor home = place.executor();
  auto connecting = endpoint.connect(config, remote->address, remote->server_name, std::move(place));
  if (!connecting) co_return Err(ClientError::quic(std::move(connecting).error()));
  auto conn = co_await connecting->handshake();
  if (!conn) co_return Err(ClientError::connection(std::move(conn).error()));

  // The SETTINGS exchange finishes completely before the CONNECT request is sent.
  auto settings = co_await Settings::connect(*conn);
  if (!settings) co_return Err(ClientError::settings(std::move(settings).error()));
  auto connected = co_await Connected::open(*conn, std::move(request));
  if (!connected) co_return Err(ClientError::connect(std::move(connected).error()));

  co_return session::Session::create(std::move(home), std::move(*conn), std::move(*settings),
                                     std::move(*connected));
}

// In an optional: co_spawn hands a default-constructed value to its completion when the
// coroutine throws, which a Result cannot be.
asio::awaitable<std::optional<Result<session::Session, ClientError>>> connect_within(quic::QuicEndpoint endpoint,
                                                                     quic::ClientConfig config,
                                                                     codec::ConnectRequest request,
                                                                     quic::ConnectionPlace place,
                                                                     std::optional<std::chrono::milliseconds> limit) {
  using namespace asio::experimental::awaitable_operators;
  if (!limit) co_return co_await connect_now(std::move(endpoint), std::move(config), std::move(request), std::move(place));
  const auto deadline = runtime::Clock::now() + *limit;
  auto race = (connect_now(std::move(endpoint), std::move(config), std::move(request), std::move(place)) ||
               runtime::sleep_until(deadline));
  auto outcome = co_await std::move(race);
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  co_return Result<session::Session, ClientError>(
      Err(ClientError::connection(quic::ConnectionError::of(quic::ConnectionError::Kind::TimedOut))));
}

}  // namespace

asio::awaitable<Result<session::Session, ClientError>> Client::connect(codec::ConnectRequest request,
                                                                      ConnectOptions options) const {
  // Copies: the caller's handle may go away while this runs.
  quic::QuicEndpoint endpoint = endpoint_;
  quic::ClientConfig config = config_;
  if (options.custom_certificate_requirements) config.tls = config.tls->with_custom_certificate_requirements();
  // The set-up runs on the worker of the connection it makes, and the session's own tasks stay
  // there: the handshake, SETTINGS and CONNECT then go without a hop between threads. On a strand:
  // the race with the deadline must not cancel its loser on another worker while the winner
  // completes.
  quic::ConnectionPlace place = endpoint.place_connection();
  const runtime::Executor home = place.executor();
  const auto limit = setup_deadline(config.transport);
  auto op = asio::co_spawn(asio::make_strand(home),
                           connect_within(std::move(endpoint), std::move(config), std::move(request), std::move(place), limit),
                           asio::experimental::as_tuple(asio::use_awaitable));
  auto [thrown, outcome] = co_await std::move(op);
  // Nothing in the set-up throws; should something (memory) fail, it is reported as a lost connection.
  if (thrown || !outcome) co_return Err(ClientError::connection(quic::ConnectionError::locally_closed()));
  co_return std::move(*outcome);
}

}  // namespace wt::endpoint
