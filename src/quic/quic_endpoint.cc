/*
 * Opens UDP sockets and turns them into client or server endpoints, then starts or hands out
 * connections on them. Both factories build an EndpointImpl around the bound socket, configure it
 * and only then start reading. Outgoing attempts are checked, given a seat and started by
 * connect(); incoming ones arrive through accept() wrapped in a token whose `taken` flag decides
 * who disposes of them. Both paths end in wait_handshake, which produces the QuicConnection.
 */
#include "quic/quic_endpoint.h"

#include <cstring>

#include <asio/ip/v6_only.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "quic/detail/endpoint_impl.h"
#include "quic/detail/handles.h"
#include "runtime/runtime.h"

namespace wt::quic {
namespace detail {

// Runs when the last QuicEndpoint copy goes. The implementation may outlive it, for example while
// an accept() wait holds it.
EndpointHandle::~EndpointHandle() { impl->handle_released(); }

IncomingToken::~IncomingToken() {
  // accept() and refuse() set `taken`, and from then on the connection has another owner or is
  // released. Only an untouched attempt goes back to the endpoint.
  if (!taken.load()) impl->return_to_endpoint();
}

}  // namespace detail

namespace {

// Errors come back as codes instead of exceptions, and an early return closes the socket through
// its destructor. The option is set before bind because IPv6-only mode cannot be changed reliably
// on a bound socket.
Result<asio::ip::udp::socket, std::error_code> open_socket(const asio::any_io_executor& executor,
                                                           const asio::ip::udp::endpoint& local) {
  asio::ip::udp::socket socket(executor);
  std::error_code ec;
  socket.open(local.protocol(), ec);
  if (ec) return Err(ec);
  if (local.address().is_v6()) {
    // Dual-stack: IPv4 peers are reached through IPv4-mapped addresses.
    socket.set_option(asio::ip::v6_only(false), ec);
    if (ec) return Err(ec);
  }
  socket.bind(local, ec);
  if (ec) return Err(ec);
  socket.non_blocking(true, ec);
  if (ec) return Err(ec);
  return socket;
}

// A DNS name (letters, digits, '-', '_', dots; 1 to 253 bytes) or an IP address literal.
bool valid_server_name(std::string_view name) {
  // The length limit comes first and so applies to address literals too.
  if (name.empty() || name.size() > 253) return false;
  std::error_code ec;
  (void)asio::ip::make_address(std::string(name), ec);
  // Literals are accepted before the character check, since an IPv6 one such as "::1" contains
  // colons that the loop below would reject.
  if (!ec) return true;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  // Empty labels are refused at the start and in the middle: ".a" and "a..b" fail, while "a." with
  // its trailing dot passes.
  return name.front() != '.' && name.find("..") == std::string_view::npos;
}

detail::SockAddr sock_addr(const asio::ip::udp::endpoint& ep) {
  detail::SockAddr a;
  // The endpoint already stores a native socket address, so its bytes are copied as they are.
  // `len` records how many of them count, which differs between IPv4 and IPv6.
  std::memcpy(&a.storage, ep.data(), ep.size());
  a.len = static_cast<socklen_t>(ep.size());
  return a;
}

// Owns a handle for the whole handshake. On success it moves into the QuicConnection; on failure
// or cancellation it goes with the coroutine, which releases the connection if no one else holds
// it.
asio::awaitable<Result<QuicConnection, ConnectionError>> wait_handshake(std::shared_ptr<detail::ConnHandle> handle) {
  auto impl = handle->impl;
  // Built outside the co_await: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  auto op = detail::async_pending<detail::VoidResult>(
      impl->strand(), [impl](std::shared_ptr<detail::Pending<detail::VoidResult>> p) { impl->wait_handshake(std::move(p)); },
      [] { return detail::VoidResult(Err(ConnectionError::locally_closed())); },
      asio::use_awaitable);
  auto r = co_await std::move(op);
  if (!r) co_return Err(std::move(r.error()));
  co_return QuicConnection(std::move(handle));
}

asio::any_io_executor runtime_executor() {
  // The runtime the calling thread is inside takes precedence; runtime::current() is asked only
  // when there is none.
  if (auto ex = runtime::reachable()) return *ex;
  return runtime::current().executor();
}

}  // namespace

Result<QuicEndpoint, std::error_code> QuicEndpoint::client(const asio::ip::udp::endpoint& local) {
  return client(runtime_executor(), local);
}

Result<QuicEndpoint, std::error_code> QuicEndpoint::server(ServerConfig config, const asio::ip::udp::endpoint& local) {
  return server(runtime_executor(), std::move(config), local);
}

Result<QuicEndpoint, std::error_code> QuicEndpoint::client(const asio::any_io_executor& executor,
                                                           const asio::ip::udp::endpoint& local) {
  auto socket = open_socket(executor, local);
  if (!socket) return Err(socket.error());
  auto impl = std::make_shared<detail::EndpointImpl>(executor, std::move(*socket));
  // A client has no transport settings yet, as they come with each connect(), so this passes true
  // where the server passes its segmentation_offload setting.
  detail::configure_udp_socket(impl->fd(), impl->caps(), true);
  impl->start_reading();
  return QuicEndpoint(std::make_shared<detail::EndpointHandle>(std::move(impl)));
}

Result<QuicEndpoint, std::error_code> QuicEndpoint::server(const asio::any_io_executor& executor, ServerConfig config,
                                                           const asio::ip::udp::endpoint& local) {
  auto socket = open_socket(executor, local);
  if (!socket) return Err(socket.error());
  auto impl = std::make_shared<detail::EndpointImpl>(executor, std::move(*socket));
  detail::configure_udp_socket(impl->fd(), impl->caps(), config.transport.segmentation_offload);
  // Must come before start_reading(), so that the first packet read already finds the server's TLS
  // and transport settings.
  impl->set_server(std::move(config.tls), config.transport);
  impl->start_reading();
  return QuicEndpoint(std::make_shared<detail::EndpointHandle>(std::move(impl)));
}

const asio::any_io_executor& ConnectionPlace::executor() const { return seat_->executor(); }

asio::any_io_executor QuicEndpoint::executor() const { return handle_->impl->executor(); }

ConnectionPlace QuicEndpoint::place_connection() const { return ConnectionPlace(handle_->impl->take_seat()); }

// The checks run before a seat is taken, so a refused call does not occupy a worker. Nothing is
// sent to the peer until start(), the last step before the handle is made.
Result<Connecting, ConnectError> QuicEndpoint::connect(const ClientConfig& config, const asio::ip::udp::endpoint& remote,
                                                       std::string_view server_name,
                                                       std::optional<ConnectionPlace> place) {
  auto& impl = handle_->impl;
  if (impl->stopping_.load()) return Err(ConnectError{ConnectError::Kind::EndpointStopping, {}});
  if (!config.tls) return Err(ConnectError{ConnectError::Kind::NoClientConfig, {}});
  if (!valid_server_name(server_name))
    return Err(ConnectError{ConnectError::Kind::InvalidServerName, std::string(server_name)});
  asio::ip::udp::endpoint target = remote;
  const bool local_v6 = impl->local_endpoint().address().is_v6();
  // Port 0 and the unspecified address name no peer, and an IPv4 socket cannot reach an IPv6 one.
  if (remote.port() == 0 || remote.address().is_unspecified() || (!local_v6 && remote.address().is_v6()))
    return Err(ConnectError{ConnectError::Kind::InvalidRemoteAddress, remote.address().to_string() + ":" +
                                                                          std::to_string(remote.port())});
  if (local_v6 && remote.address().is_v4())
    target = asio::ip::udp::endpoint(
        asio::ip::make_address_v6(asio::ip::v4_mapped, remote.address().to_v4()), remote.port());
  std::shared_ptr<detail::Seat> seat = place ? std::move(place->seat_) : impl->take_seat();
  // Each connection gets its own strand on top of the seat's executor, so its work is serialized
  // without blocking other connections placed there.
  auto conn = std::make_shared<detail::ConnectionImpl>(impl, asio::make_strand(seat->executor()), impl->local_addr(),
                                                       sock_addr(target), config.transport);
  // The connection takes over the seat, so that the place stays occupied after this call returns.
  conn->hold_seat(std::move(seat));
  auto init = conn->init_client({config.tls, config.transport, std::string(server_name)});
  if (!init) return Err(ConnectError{ConnectError::Kind::InvalidServerName, init.error()});
  conn->start();
  // The ConnHandle is made only once start-up succeeded, so the failure return above never runs
  // its release().
  return Connecting(std::make_shared<detail::ConnHandle>(std::move(conn)));
}

asio::awaitable<std::optional<Incoming>> QuicEndpoint::accept() {
  // Holding the implementation and not the handle means that a waiting accept does not keep the
  // endpoint open to new attempts. The cancelled result is empty and becomes nullopt below.
  auto impl = handle_->impl;
  // Built outside the co_await: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  auto op = detail::async_pending<detail::AcceptResult>(
      impl->strand(), [impl](std::shared_ptr<detail::Pending<detail::AcceptResult>> p) { impl->accept(std::move(p)); },
      [] { return detail::AcceptResult(); }, asio::use_awaitable);
  auto conn = co_await std::move(op);
  if (!conn) co_return std::nullopt;
  co_return Incoming(std::make_shared<detail::IncomingToken>(std::move(conn)));
}

void QuicEndpoint::close() {
  // The flag is set first, so that a connect() from another thread is refused from here on, even
  // before stop_accepting() has done its work.
  handle_->impl->stopping_ = true;
  handle_->impl->stop_accepting();
}

asio::ip::udp::endpoint QuicEndpoint::local_address() const { return handle_->impl->local_endpoint(); }

WeakQuicEndpoint QuicEndpoint::weak() const {
  WeakQuicEndpoint w;
  w.impl_ = handle_->impl;
  return w;
}

void WeakQuicEndpoint::close_connections() const {
  if (auto impl = impl_.lock()) impl->close_connections();
}

asio::awaitable<void> WeakQuicEndpoint::socket_closed() const {
  auto impl = impl_.lock();
  // An expired reference means that the endpoint is gone, so there is nothing to wait for.
  if (!impl) co_return;
  // Built outside the co_await: g++ 12 may destroy temporaries of a co_await expression twice.
  auto op = detail::async_pending<bool>(
      impl->strand(), [impl](std::shared_ptr<detail::Pending<bool>> p) { impl->wait_socket_closed(std::move(p)); },
      [] { return false; }, asio::use_awaitable);
  // The bool is discarded: completion and cancellation look the same to the caller.
  co_await std::move(op);
}

asio::awaitable<Result<QuicConnection, ConnectionError>> Connecting::handshake() {
  // Not a coroutine itself: the handle is copied during the call, so the Connecting may be dropped
  // before the result is awaited.
  return wait_handshake(handle_);
}

asio::ip::udp::endpoint Incoming::remote_address() const { return token_->impl->remote_endpoint(); }

asio::any_io_executor Incoming::executor() const { return token_->impl->strand(); }

asio::awaitable<Result<QuicConnection, ConnectionError>> Incoming::accept() {
  auto token = token_;
  // The exchange lets exactly one accept() or refuse() win across all copies of the token; a later
  // accept() gets a local-close error. It happens when the coroutine first runs, not when accept()
  // is called.
  if (token->taken.exchange(true)) co_return Err(ConnectionError::locally_closed());
  // From here the ConnHandle governs the connection, so abandoning the handshake releases the
  // attempt instead of returning it to the queue.
  auto handle = std::make_shared<detail::ConnHandle>(token->impl);
  auto op = wait_handshake(std::move(handle));
  co_return co_await std::move(op);
}

void Incoming::refuse() {
  // No ConnHandle exists for an untaken attempt, so release() is called directly.
  if (!token_->taken.exchange(true)) token_->impl->release();
}

}  // namespace wt::quic
