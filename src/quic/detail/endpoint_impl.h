#pragma once
// The endpoint: a UDP socket read on the endpoint's strand, the table that maps
// connection IDs to connections (behind a mutex held for one lookup or update),
// and, for a server, the queue of incoming attempts.
#include <ngtcp2/ngtcp2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>

#include "base/bytes.h"
#include "quic/detail/connection_id.h"
#include "quic/detail/connection_impl.h"
#include "quic/detail/context_registry.h"
#include "quic/detail/pending.h"
#include "quic/detail/seats.h"
#include "quic/detail/udp_io.h"
#include "quic/detail/wait_list.h"
#include "quic/transport_config.h"
#include "runtime/runtime.h"

namespace wt::quic::detail {

using AcceptResult = std::shared_ptr<ConnectionImpl>;  // null: no more attempts

class EndpointImpl : public std::enable_shared_from_this<EndpointImpl>, public Abandonable {
 public:
  EndpointImpl(const asio::any_io_executor& executor, asio::ip::udp::socket socket);
  ~EndpointImpl();

  void set_server(std::shared_ptr<const ServerTlsConfig> tls, TransportConfig transport);
  void start_reading();
  asio::any_io_executor executor() const { return executor_; }
  // A seat for a new connection of this endpoint (see seats.h).
  std::shared_ptr<Seat> take_seat() { return seats_->take(); }
  const Strand& strand() const { return strand_; }
  std::atomic<bool> stopping_{false};  // close() was called: connect() refuses
  asio::ip::udp::endpoint local_endpoint() const { return local_endpoint_; }
  const SockAddr& local_addr() const { return local_; }
  int fd() { return fd_; }
  UdpCaps& caps() { return caps_; }

  // Connection table.
  void add_cid(const ConnectionId& cid, const std::shared_ptr<ConnectionImpl>& conn);
  void remove_cid(const ConnectionId& cid);
  // A connection of this endpoint was made; it counts until connection_gone().
  void connection_made();
  // A connection ended and will not send again (its closing period is over), or was destroyed.
  void connection_gone();
  // Closes every connection in the table with application code 0 and no reason (each on its strand).
  void close_connections();
  // A connection whose send was refused waits for writability.
  void wait_writable(std::weak_ptr<ConnectionImpl> conn);
  // Secret for stateless reset tokens.
  const std::uint8_t* reset_secret() const { return reset_secret_; }

  void accept(std::shared_ptr<Pending<AcceptResult>> p);
  void stop_accepting();
  void requeue(std::shared_ptr<ConnectionImpl> conn);
  void handle_released();
  // Completes (true) once the socket is closed: the endpoint's handles are gone and none of its
  // connections will send again. The wait holds the endpoint, not a handle.
  void wait_socket_closed(std::shared_ptr<Pending<bool>> p);
  // Any thread: a send failed, perhaps taking the socket's error that announces queued ICMP
  // reports; the endpoint's strand reads them.
  void socket_error_seen();
  // Any thread: whether a datagram waits in the socket, unread.
  bool has_unread_packets() const;

  // The context is being destroyed: drops accept waiters and queued attempts.
  void abandon() noexcept override;
  std::shared_ptr<Abandonable> lock_self() noexcept override { return weak_from_this().lock(); }

 private:
  void read_some();
  void read_ready();
  // Packets of one read, by connection.
  struct ReadBatch {
    std::vector<std::pair<std::shared_ptr<ConnectionImpl>, PacketBatch>> conns;
    // The last connection ID looked up and where its packets go.
    ConnectionId last_cid;
    std::size_t last_index = 0;
    bool has_last = false;
  };
  // `data` is one packet of `r` (a GRO train holds several).
  void on_datagram(std::span<const std::uint8_t> data, const Received& r, ReadBatch& batch);
  void handle_new(std::span<const std::uint8_t> data, const SockAddr& from, std::shared_ptr<ConnectionImpl>& out);
  void send_version_negotiation(const ngtcp2_version_cid& vc, const SockAddr& from);
  void maybe_close_socket();
  void deliver_incoming();
  // An attempt handed back (its accept was cancelled, or its Incoming dropped): first in the
  // queue again, or released once the endpoint no longer accepts.
  void put_back(std::shared_ptr<ConnectionImpl> conn);
  // Reads the socket's queued ICMP reports and fails the connections whose peer's port refused.
  void read_errors();
  // A send saw the socket's error: the reports are read now, or, while datagrams wait unread
  // (they came before the reports), at the end of the reader's next wake-up.
  void read_errors_after_datagrams();

  asio::any_io_executor executor_;
  std::shared_ptr<Seats> seats_;
  Strand strand_;
  ContextRegistry* registry_ = nullptr;
  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint local_endpoint_;
  SockAddr local_;
  int fd_;
  UdpCaps caps_;
  RecvBatch batch_;
  std::vector<Received> rx_;
  ReadBatch read_batch_;
  std::uint8_t reset_secret_[32];

  std::mutex mu_;  // guards table_, connections_, blocked_, write_armed_
  std::unordered_map<ConnectionId, std::weak_ptr<ConnectionImpl>, ConnectionId::Hash> table_;
  std::size_t connections_ = 0;
  std::vector<std::weak_ptr<ConnectionImpl>> blocked_;
  bool write_armed_ = false;

  // On the strand.
  bool server_ = false;
  std::shared_ptr<const ServerTlsConfig> server_tls_;
  TransportConfig server_transport_;
  bool accepting_ = true;
  bool handles_gone_ = false;
  bool socket_closed_ = false;
  std::deque<std::shared_ptr<ConnectionImpl>> incoming_;
  WaitList<AcceptResult> accept_waiters_;
  WaitList<bool> socket_waiters_;
  std::atomic<bool> errors_posted_{false};  // a read_errors() is queued on the strand
  bool errors_deferred_ = false;            // on the strand: read_ready() reads the reports
};

}  // namespace wt::quic::detail
