#include "quic/detail/endpoint_impl.h"

#include <gnutls/crypto.h>

#include <algorithm>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

#include "quic/detail/udp_errors.h"
#include "runtime/spin_policy.h"

namespace wt::quic::detail {
namespace {

// Reads per readiness event before yielding the strand.
constexpr int kBatchesPerWake = 8;

SockAddr to_sockaddr(const asio::ip::udp::endpoint& ep) {
  SockAddr a;
  std::memcpy(&a.storage, ep.data(), ep.size());
  a.len = static_cast<socklen_t>(ep.size());
  return a;
}

}  // namespace

EndpointImpl::EndpointImpl(const asio::any_io_executor& executor, asio::ip::udp::socket socket)
    : executor_(executor),
      seats_(std::make_shared<Seats>(executor)),
      strand_(asio::make_strand(executor)),
      socket_(std::move(socket)),
      local_endpoint_(socket_.local_endpoint()),
      local_(to_sockaddr(local_endpoint_)),
      fd_(socket_.native_handle()) {
  (void)gnutls_rnd(GNUTLS_RND_KEY, reset_secret_, sizeof reset_secret_);
  // A peer whose port is closed answers with ICMP port unreachable, which only the error queue
  // tells an unconnected socket: without it such a peer looks silent until the idle timeout.
  (void)enable_error_reports(fd_);
  registry_ = &ContextRegistry::of(executor_);
  registry_->add(this);
}

EndpointImpl::~EndpointImpl() {
  registry_->remove(this);
}

void EndpointImpl::abandon() noexcept {
  auto waiters = accept_waiters_.take_all();
  auto queued = std::move(incoming_);  // they hold this endpoint
  auto socket_waiters = socket_waiters_.take_all();
  accepting_ = false;
  waiters.clear();
  queued.clear();
  socket_waiters.clear();
}

void EndpointImpl::set_server(std::shared_ptr<const ServerTlsConfig> tls, TransportConfig transport) {
  server_ = true;
  server_tls_ = std::move(tls);
  server_transport_ = transport;
}

void EndpointImpl::start_reading() {
  asio::post(strand_, [self = shared_from_this()] { self->read_some(); });
}

void EndpointImpl::read_some() {
  if (socket_closed_) return;
  // A zero-length peek rather than async_wait: the reactor tries a receive at once and, when
  // nothing waits, relies on the socket's edge-triggered registration. async_wait re-arms the
  // descriptor with epoll_ctl on every call, a system call per wake-up of the reader.
  socket_.async_receive(asio::mutable_buffer(), asio::socket_base::message_peek,
                        asio::bind_executor(strand_, [self = shared_from_this()](std::error_code ec, std::size_t) {
                          // By value: a last completion may run while the process exits, when
                          // the error categories (function statics) may already be gone.
                          if (self->socket_closed_ || ec.value() == asio::error::operation_aborted) return;
                          runtime::Awake::wake_current();
                          // Another error announces ICMP reports in the error queue.
                          if (ec) self->read_errors();
                          self->read_ready();
                          self->read_some();
                        }));
}

void EndpointImpl::read_ready() {
  // The kernel reports a socket's pending error (an ICMP report waits) ahead of the datagrams
  // queued before it. The reports are read once this wake-up's datagrams went to their
  // connections, so a peer's close that arrived before its port closed is handled first, and the
  // connection ends as the peer closed it, not as refused.
  bool reports_waiting = false;
  for (int i = 0; i < kBatchesPerWake; ++i) {
    if (batch_.receive(fd_, rx_)) {
      reports_waiting = true;
      continue;
    }
    if (rx_.empty()) break;
    ReadBatch& batch = read_batch_;
    batch.conns.clear();
    batch.has_last = false;
    for (const Received& r : rx_) {
      if (r.segment > 0 && r.segment < r.data.size()) {
        for (std::size_t off = 0; off < r.data.size(); off += r.segment)
          on_datagram(r.data.subspan(off, std::min(r.segment, r.data.size() - off)), r, batch);
      } else {
        on_datagram(r.data, r, batch);
      }
    }
    // The last connection is handled right here when its strand is free; the
    // others go to their strands, so many connections spread over the threads.
    for (std::size_t k = 0; k < batch.conns.size(); ++k) {
      auto& [conn, packets] = batch.conns[k];
      conn->post_packets(std::move(packets), k + 1 == batch.conns.size());
    }
    batch.conns.clear();
    // A short batch emptied the queue: what arrives after it is found by the next wait, which
    // peeks at once before it relies on the socket's readiness. So the read that could only say
    // EAGAIN is left out.
    if (rx_.size() < batch_.count()) break;
  }
  if (reports_waiting || std::exchange(errors_deferred_, false)) read_errors();
}

void EndpointImpl::on_datagram(std::span<const std::uint8_t> data, const Received& r, ReadBatch& batch) {
  // An empty datagram is no packet, and ngtcp2's header decoding requires a first byte.
  if (data.empty()) return;
  const SockAddr& from = r.from;
  ngtcp2_version_cid vc;
  int rv = ngtcp2_pkt_decode_version_cid(&vc, data.data(), data.size(), kCidLength);
  if (rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
    if (server_ && accepting_) send_version_negotiation(vc, from);
    return;
  }
  if (rv != 0) return;
  const ConnectionId key(vc.dcid, vc.dcidlen);
  if (batch.has_last && key == batch.last_cid) {
    batch.conns[batch.last_index].second.add(data, from, r.buffer);
    return;
  }
  std::shared_ptr<ConnectionImpl> conn;
  {
    std::lock_guard lock(mu_);
    auto it = table_.find(key);
    if (it != table_.end()) conn = it->second.lock();
  }
  if (!conn && server_ && accepting_ && (data[0] & 0x80)) handle_new(data, from, conn);
  if (!conn) return;
  std::size_t index = 0;
  while (index < batch.conns.size() && batch.conns[index].first != conn) ++index;
  if (index == batch.conns.size()) batch.conns.emplace_back(std::move(conn), PacketBatch{});
  batch.conns[index].second.add(data, from, r.buffer);
  batch.last_cid = key;
  batch.last_index = index;
  batch.has_last = true;
}

void EndpointImpl::handle_new(std::span<const std::uint8_t> data, const SockAddr& from,
                              std::shared_ptr<ConnectionImpl>& out) {
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data.data(), data.size()) != 0) return;
  auto seat = take_seat();
  auto conn = std::make_shared<ConnectionImpl>(shared_from_this(), asio::make_strand(seat->executor()), local_, from,
                                               server_transport_);
  conn->hold_seat(std::move(seat));
  if (!conn->init_server(ConnectionImpl::ServerParams{server_tls_, server_transport_}, hd)) return;
  incoming_.push_back(conn);
  deliver_incoming();
  out = std::move(conn);
}

void EndpointImpl::send_version_negotiation(const ngtcp2_version_cid& vc, const SockAddr& from) {
  std::uint8_t buf[256];
  std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
  std::uint8_t unused;
  (void)gnutls_rnd(GNUTLS_RND_NONCE, &unused, 1);
  ngtcp2_ssize n = ngtcp2_pkt_write_version_negotiation(buf, sizeof buf, unused, vc.scid, vc.scidlen, vc.dcid,
                                                        vc.dcidlen, versions, 1);
  if (n > 0) (void)send_datagrams(fd_, caps_, from, std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), 0);
}

void EndpointImpl::add_cid(const ConnectionId& cid, const std::shared_ptr<ConnectionImpl>& conn) {
  std::lock_guard lock(mu_);
  table_[cid] = conn;
}

void EndpointImpl::remove_cid(const ConnectionId& cid) {
  std::lock_guard lock(mu_);
  table_.erase(cid);
}

void EndpointImpl::connection_made() {
  std::lock_guard lock(mu_);
  ++connections_;
}

void EndpointImpl::close_connections() {
  std::vector<std::shared_ptr<ConnectionImpl>> open;
  {
    std::lock_guard lock(mu_);
    for (auto& [cid, weak] : table_) {
      if (auto conn = weak.lock(); conn && std::find(open.begin(), open.end(), conn) == open.end())
        open.push_back(std::move(conn));
    }
  }
  for (auto& conn : open) conn->close(0, {});
}

void EndpointImpl::connection_gone() {
  {
    std::lock_guard lock(mu_);
    --connections_;
  }
  asio::post(strand_, [self = shared_from_this()] { self->maybe_close_socket(); });
}

void EndpointImpl::wait_writable(std::weak_ptr<ConnectionImpl> conn) {
  {
    std::lock_guard lock(mu_);
    blocked_.push_back(std::move(conn));
    if (write_armed_) return;
    write_armed_ = true;
  }
  asio::post(strand_, [self = shared_from_this()] {
    self->socket_.async_wait(asio::ip::udp::socket::wait_write,
                             asio::bind_executor(self->strand_, [self](std::error_code) {
                               std::vector<std::weak_ptr<ConnectionImpl>> ready;
                               {
                                 std::lock_guard lock(self->mu_);
                                 ready.swap(self->blocked_);
                                 self->write_armed_ = false;
                               }
                               for (auto& w : ready)
                                 if (auto c = w.lock()) c->on_writable();
                             }));
  });
}

void EndpointImpl::accept(std::shared_ptr<Pending<AcceptResult>> p) {
  if (!accepting_) {
    complete(p, nullptr);
    return;
  }
  accept_waiters_.push(std::move(p));
  deliver_incoming();
}

void EndpointImpl::deliver_incoming() {
  while (!incoming_.empty()) {
    auto w = accept_waiters_.claim_next();
    if (!w) break;
    AcceptResult conn = std::move(incoming_.front());
    incoming_.pop_front();
    hand_over(w, std::move(conn), shared_from_this(),
              [](EndpointImpl& self, AcceptResult&& back) { self.put_back(std::move(back)); });
  }
}

void EndpointImpl::requeue(std::shared_ptr<ConnectionImpl> conn) {
  asio::post(strand_, [self = shared_from_this(), conn = std::move(conn)]() mutable { self->put_back(std::move(conn)); });
}

void EndpointImpl::put_back(std::shared_ptr<ConnectionImpl> conn) {
  if (!accepting_) {
    conn->release();
    return;
  }
  incoming_.push_front(std::move(conn));
  deliver_incoming();
}

void EndpointImpl::stop_accepting() {
  asio::post(strand_, [self = shared_from_this()] {
    self->accepting_ = false;
    self->accept_waiters_.complete_all(nullptr);
    for (auto& c : self->incoming_) c->release();
    self->incoming_.clear();
  });
}

void EndpointImpl::handle_released() {
  stop_accepting();
  asio::post(strand_, [self = shared_from_this()] {
    self->handles_gone_ = true;
    self->maybe_close_socket();
  });
}

void EndpointImpl::maybe_close_socket() {
  if (!handles_gone_ || socket_closed_) return;
  {
    std::lock_guard lock(mu_);
    if (connections_ > 0) return;
  }
  socket_closed_ = true;
  std::error_code ignored;
  socket_.close(ignored);
  socket_waiters_.complete_all(true);
}

void EndpointImpl::wait_socket_closed(std::shared_ptr<Pending<bool>> p) {
  if (socket_closed_) {
    complete(p, true);
    return;
  }
  socket_waiters_.push(std::move(p));
}

bool EndpointImpl::has_unread_packets() const {
  int next = 0;  // the size of the next datagram for a UDP socket (udp(7))
  return ::ioctl(fd_, FIONREAD, &next) == 0 && next > 0;
}

void EndpointImpl::socket_error_seen() {
  if (errors_posted_.exchange(true)) return;
  asio::post(strand_, [self = shared_from_this()] { self->read_errors_after_datagrams(); });
}

void EndpointImpl::read_errors_after_datagrams() {
  errors_posted_ = false;
  if (has_unread_packets()) {
    errors_deferred_ = true;  // the reader wakes for them
    return;
  }
  read_errors();
}

void EndpointImpl::read_errors() {
  if (socket_closed_) return;
  std::vector<SocketErrorReport> refused;
  for (SocketErrorReport& report : read_error_reports(fd_)) {
    // Port unreachable (ICMP type 3 code 3, ICMPv6 type 1 code 4); other reports (a path's MTU,
    // an unreachable host or network, which may be passing) are left to the transport's timers.
    if (report.from_icmp && report.error == ECONNREFUSED) refused.push_back(std::move(report));
  }
  if (refused.empty()) return;
  // One pass over the table for the whole batch; a connection appears once per connection ID.
  std::vector<std::shared_ptr<ConnectionImpl>> to_refused;
  std::unordered_set<const ConnectionImpl*> seen;
  {
    std::lock_guard lock(mu_);
    for (auto& [cid, weak] : table_) {
      auto conn = weak.lock();
      if (!conn || seen.contains(conn.get())) continue;
      for (const SocketErrorReport& report : refused) {
        if (!conn->sends_to(report.destination)) continue;
        seen.insert(conn.get());
        to_refused.push_back(std::move(conn));
        break;
      }
    }
  }
  for (auto& conn : to_refused)
    for (const SocketErrorReport& report : refused)
      if (conn->sends_to(report.destination)) conn->on_port_unreachable(report.quoted);
}

}  // namespace wt::quic::detail
