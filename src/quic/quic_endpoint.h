#pragma once
// A UDP socket with its table of QUIC connections, as a cheap copyable shared
// handle. A client endpoint starts connections; a server endpoint also takes in
// connection attempts, which accept() hands out one by one.
//
// Threading: the socket is read on the endpoint's strand, which demultiplexes
// packets by destination connection ID to the connections' own strands. The
// endpoint's socket stays open while a handle lives or a connection of it may
// still send (until its closing period is over); when the last endpoint handle
// goes it stops accepting.
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "base/result.h"
#include "quic/error.h"
#include "quic/quic_connection.h"
#include "quic/transport_config.h"

namespace wt::quic {

class ClientTlsConfig;
class ServerTlsConfig;
namespace detail {
class EndpointImpl;
struct EndpointHandle;
struct IncomingToken;
class Seat;
}

struct ClientConfig {
  std::shared_ptr<const ClientTlsConfig> tls;
  TransportConfig transport;
};

struct ServerConfig {
  std::shared_ptr<const ServerTlsConfig> tls;
  TransportConfig transport;
};

// A connection attempt started by connect(), until its handshake ends.
class Connecting {
 public:
  explicit Connecting(std::shared_ptr<detail::ConnHandle> handle) : handle_(std::move(handle)) {}
  // Completes when the QUIC and TLS handshake is done, or with why it failed.
  asio::awaitable<Result<QuicConnection, ConnectionError>> handshake();

 private:
  std::shared_ptr<detail::ConnHandle> handle_;
};

// A connection attempt received by a server endpoint. Dropped without accept()
// or refuse(), it goes back to the endpoint's queue (the next accept() yields it
// again), so an abandoned accept wait never loses an attempt.
class Incoming {
 public:
  explicit Incoming(std::shared_ptr<detail::IncomingToken> token) : token_(std::move(token)) {}
  asio::ip::udp::endpoint remote_address() const;
  // Where the attempt's connection runs (its strand).
  asio::any_io_executor executor() const;
  // Completes when the QUIC and TLS handshake is done, or with why it failed.
  asio::awaitable<Result<QuicConnection, ConnectionError>> accept();
  // Refuses the attempt: the connection is closed.
  void refuse();

 private:
  std::shared_ptr<detail::IncomingToken> token_;
};

class QuicEndpoint;

// A reference to an endpoint that keeps nothing alive: for owners that must be able to end an
// endpoint's connections after its handles are gone (a Node.js environment's teardown).
class WeakQuicEndpoint {
 public:
  WeakQuicEndpoint() = default;
  // Closes every connection of the endpoint still open, as close(0, "") would, on their strands:
  // from then on no connection of it reads the bytes of a write again. Nothing when it is gone.
  void close_connections() const;
  bool expired() const noexcept { return impl_.expired(); }
  // Completes once the endpoint's UDP socket is closed, at once when the endpoint is gone: its
  // handles are gone and none of its connections will send again (a connection that ended
  // counts no longer once its closing period is over, whoever still holds it). While waiting it
  // holds the endpoint, not a handle, so it keeps nothing open. Cancelling it just completes it.
  asio::awaitable<void> socket_closed() const;

 private:
  friend class QuicEndpoint;
  std::weak_ptr<detail::EndpointImpl> impl_;
};

// Where a connection of an endpoint runs (see QuicEndpoint::place_connection). Movable.
class ConnectionPlace {
 public:
  const asio::any_io_executor& executor() const;

 private:
  friend class QuicEndpoint;
  explicit ConnectionPlace(std::shared_ptr<detail::Seat> seat) : seat_(std::move(seat)) {}
  std::shared_ptr<detail::Seat> seat_;
};

class QuicEndpoint {
 public:
  // A client endpoint on `local`, by default "[::]:0" with IPv6-only off.
  static Result<QuicEndpoint, std::error_code> client(
      const asio::any_io_executor& executor,
      const asio::ip::udp::endpoint& local = asio::ip::udp::endpoint(asio::ip::udp::v6(), 0));
  // A server endpoint on `local`.
  static Result<QuicEndpoint, std::error_code> server(const asio::any_io_executor& executor, ServerConfig config,
                                                      const asio::ip::udp::endpoint& local);
  // The same on the shared runtime: the executor of the runtime the calling thread
  // is inside (runtime::reachable()), else runtime::current()'s. The endpoint holds
  // that executor only, no runtime handle; like every handle, it must not outlive
  // the runtime except inside tasks on it (whose destruction releases it).
  static Result<QuicEndpoint, std::error_code> client(
      const asio::ip::udp::endpoint& local = asio::ip::udp::endpoint(asio::ip::udp::v6(), 0));
  static Result<QuicEndpoint, std::error_code> server(ServerConfig config, const asio::ip::udp::endpoint& local);

  // Starts a connection attempt; refuses at once when it cannot start one. The connection runs in
  // `place` when given (see place_connection), else in a place taken now.
  Result<Connecting, ConnectError> connect(const ClientConfig& config, const asio::ip::udp::endpoint& remote,
                                           std::string_view server_name,
                                           std::optional<ConnectionPlace> place = std::nullopt);
  // Takes the place of a connection about to be made: the socket reader's worker, unless it has
  // more than one live connection of this endpoint more than the least busy worker, which then
  // takes it (detail/seats.h). Connections made one after
  // another then share the reader's thread, connections made together spread over the workers. A
  // caller that runs its own part of the set-up on the place's executor spares every hop between
  // threads on the way. The place is given up when its connection ends, or when it is dropped
  // unused.
  ConnectionPlace place_connection() const;
  // The next incoming attempt, or none once the endpoint stopped accepting.
  // Abandoning the wait (cancelling it) loses no attempt.
  asio::awaitable<std::optional<Incoming>> accept();
  // Stops accepting: waiting and later accept() calls yield none; attempts not yet
  // taken are refused. Existing connections are not affected.
  void close();

  asio::ip::udp::endpoint local_address() const;
  // The executor the endpoint was made on: its socket's reader runs there.
  asio::any_io_executor executor() const;

  WeakQuicEndpoint weak() const;

 private:
  explicit QuicEndpoint(std::shared_ptr<detail::EndpointHandle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<detail::EndpointHandle> handle_;
};

}  // namespace wt::quic
