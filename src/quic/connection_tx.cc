// Packets out: the flush that writes what ngtcp2 has to send in GSO trains, the scheduled flush
// that gathers small writes into full packets, writing one packet (datagrams first, then the
// stream whose turn it is), and the timer.
#include <algorithm>
#include <cstring>

#include <asio/bind_executor.hpp>
#include <asio/defer.hpp>

#include "quic/detail/clock.h"
#include "quic/detail/connection_impl.h"
#include "quic/detail/endpoint_impl.h"

namespace wt::quic::detail {
namespace {

// Packets per GSO train (the kernel's UDP_MAX_SEGMENTS is 64).
constexpr std::size_t kMaxTrain = 64;
// Trains per flush before yielding the strand to other work.
constexpr int kTrainsPerFlush = 16;
constexpr std::size_t kMaxVecs = 16;
// Turns of the strand a scheduled flush waits at most while stream writes keep arriving.
constexpr int kMaxFlushWaits = 16;
// The earliest a connection with nothing to send wakes for its timer (see arm_timer).
constexpr ngtcp2_duration kQuietTimerFloor = NGTCP2_MILLISECONDS;

ngtcp2_ssize cb_write_pkt(ngtcp2_conn*, ngtcp2_path* path, ngtcp2_pkt_info* pi, uint8_t* dest, size_t destlen,
                          ngtcp2_tstamp ts, void* ud) {
  return static_cast<ConnectionImpl*>(ud)->write_one(path, pi, dest, destlen, ts);
}

}  // namespace

void ConnectionImpl::schedule_flush() {
  if (flush_posted_.exchange(true)) return;
  asio::defer(strand_, [self = shared_from_this()] { self->run_scheduled_flush(); });
}

// Tasks on this strand that write one message after another (a queue of small writes) hand over
// one write per turn. While writes keep arriving, the flush waits a turn for the next one (at most
// kMaxFlushWaits turns), so that they leave in full packets instead of a packet each.
void ConnectionImpl::run_scheduled_flush() {
  if (writes_unflushed_ > 0 && flush_waits_ < kMaxFlushWaits) {
    writes_unflushed_ = 0;
    ++flush_waits_;
    asio::defer(strand_, [self = shared_from_this()] { self->run_scheduled_flush(); });
    return;
  }
  writes_unflushed_ = 0;
  flush_waits_ = 0;
  flush_posted_ = false;
  flush();
}

void ConnectionImpl::on_writable() {
  asio::defer(strand_, [self = shared_from_this()] {
    self->send_blocked_ = false;
    self->flush();
  });
}

void ConnectionImpl::flush(ngtcp2_tstamp unpaced_at) {
  if (!conn_ || draining_ || send_blocked_) return;
  if (!pending_tx_.empty()) {
    SendResult r = send_datagrams(endpoint_->fd(), endpoint_->caps(), remote_, pending_tx_, pending_gso_);
    if (r == SendResult::Failed) endpoint_->socket_error_seen();  // the error may announce an ICMP report
    if (r == SendResult::WouldBlock) {
      send_blocked_ = true;
      endpoint_->wait_writable(weak_from_this());
      return;
    }
    pending_tx_.clear();
  }
  const bool gso = endpoint_->caps().gso.load(std::memory_order_relaxed);
  const std::size_t max_pkts = gso ? kMaxTrain : 1;
  const std::size_t path_max = ngtcp2_conn_get_path_max_tx_udp_payload_size2(conn_.get());
  const std::size_t max_udp = ngtcp2_conn_get_max_tx_udp_payload_size2(conn_.get());
  // Left uninitialised: ngtcp2 writes every byte it hands back, and pages nobody writes are never
  // touched (a zeroed buffer cost a memset and two dozen page faults per connection).
  if (const std::size_t want = kMaxTrain * std::max<std::size_t>(max_udp, 1500); tx_capacity_ < want) {
    tx_buf_ = std::make_unique_for_overwrite<std::uint8_t[]>(want);
    tx_capacity_ = want;
  }
  for (int trains = 0;; ++trains) {
    if (trains == kTrainsPerFlush) {
      schedule_flush();
      break;
    }
    const ngtcp2_tstamp ts = unpaced_at != 0 ? unpaced_at : now_ts();
    std::size_t buflen = std::min(max_pkts * path_max, ngtcp2_conn_get_send_quantum2(conn_.get()));
    buflen = std::max(buflen, max_udp);
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    std::size_t gso_size = 0;
    ngtcp2_ssize n = ngtcp2_conn_write_aggregate_pkt2(conn_.get(), &ps.path, &pi, tx_buf_.get(), buflen, &gso_size,
                                                      cb_write_pkt, max_pkts, ts);
    if (n < 0) {
      if (unpaced_at != 0) break;  // the close follows anyway
      fail(static_cast<int>(n));
      return;
    }
    if (unpaced_at == 0) ngtcp2_conn_update_pkt_tx_time(conn_.get(), ts);
    if (n == 0) break;
    rx_unacked_ = 0;  // a packet carries the ACK of what came before, once it is due
    SockAddr to;
    std::memcpy(&to.storage, ps.path.remote.addr, ps.path.remote.addrlen);
    to.len = ps.path.remote.addrlen;
    std::span<const std::uint8_t> train(tx_buf_.get(), static_cast<std::size_t>(n));
    SendResult r = send_datagrams(endpoint_->fd(), endpoint_->caps(), to, train, gso_size);
    if (r == SendResult::Failed) endpoint_->socket_error_seen();
    if (r == SendResult::WouldBlock) {
      pending_tx_.assign(train.begin(), train.end());
      pending_gso_ = gso_size;
      send_blocked_ = true;
      endpoint_->wait_writable(weak_from_this());
      break;
    }
  }
  publish_stats();
  arm_timer();
}

ngtcp2_ssize ConnectionImpl::write_one(ngtcp2_path* path, ngtcp2_pkt_info* pi, std::uint8_t* dest,
                                       std::size_t destlen, ngtcp2_tstamp ts) {
  for (int guard = 0; guard < 4096; ++guard) {
    if (dgram_inflight_.empty()) {
      std::lock_guard lock(dgram_mu_);
      if (!dgram_out_.empty()) {
        dgram_inflight_ = std::move(dgram_out_.front());
        dgram_out_bytes_ -= dgram_inflight_.size();
        dgram_out_.pop_front();
      }
    }
    if (!dgram_inflight_.empty() && handshake_done_) {
      ngtcp2_vec v{dgram_inflight_.data(), dgram_inflight_.size()};
      int accepted = 0;
      ngtcp2_ssize n = ngtcp2_conn_writev_datagram(conn_.get(), path, pi, dest, destlen, &accepted,
                                                   NGTCP2_WRITE_DATAGRAM_FLAG_MORE, dgram_id_++, &v, 1, ts);
      if (accepted) {
        payload_sent_ += dgram_inflight_.size();
        dgram_inflight_.clear();
      }
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (n == NGTCP2_ERR_INVALID_ARGUMENT) {  // cannot fit any packet: dropped
        counters_.datagrams_dropped_outgoing.fetch_add(1, std::memory_order_relaxed);
        dgram_inflight_.clear();
        continue;
      }
      return n;
    }
    StreamState* s = next_to_send();
    ngtcp2_vec vecs[kMaxVecs];
    SendBuffer::Gathered offered;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    std::int64_t id = -1;
    if (s) {
      id = s->id;
      ByteView spans[kMaxVecs];
      offered = s->send->buffer.gather(spans);
      for (std::size_t i = 0; i < offered.spans; ++i)
        vecs[i] = ngtcp2_vec{const_cast<std::uint8_t*>(spans[i].data()), spans[i].size()};
      flags |= NGTCP2_WRITE_STREAM_FLAG_MORE;
      if (offered.fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize ndatalen = -1;
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_.get(), path, pi, dest, destlen, &ndatalen, flags, id, vecs,
                                               offered.spans, ts);
    // Whatever happened, a stream taken from the schedule goes back if it still has something to
    // send (blocked or reset ones do not), keeping its turn when it sent nothing.
    struct Requeue {
      ConnectionImpl* self;
      StreamState* s;
      std::uint64_t sent_before;
      ~Requeue() {
        if (s) self->put_back_in_schedule(*s, s->send->buffer.sent() != sent_before);
      }
    } requeue{this, s, s ? s->send->buffer.sent() : 0};
    if (n < 0) {
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED && s) {
        s->send->blocked = true;
        continue;
      }
      if ((n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) && s) {
        s->send->reset = true;  // nothing more can go out on it
        continue;
      }
      if (n == NGTCP2_ERR_WRITE_MORE && s) {
        advance(*s->send, static_cast<std::size_t>(ndatalen), offered.fin);
        continue;
      }
      return n;
    }
    if (s && ndatalen >= 0) advance(*s->send, static_cast<std::size_t>(ndatalen), offered.fin);
    return n;
  }
  return 0;
}

void ConnectionImpl::send_close_packet() {
  if (close_packet_.empty()) return;
  (void)send_datagrams(endpoint_->fd(), endpoint_->caps(), remote_, close_packet_, 0);
}

void ConnectionImpl::arm_timer() {
  if (!conn_ || draining_) return;
  ngtcp2_tstamp expiry = std::min(ngtcp2_conn_get_expiry2(conn_.get()), liveness_deadline());
  if (expiry == UINT64_MAX) return;
  // With nothing of ours waiting to be sent, what falls due soon is an ACK (of a lone packet, or
  // held, see may_hold_ack), a pacing slot or a loss timer: none is harmed by a millisecond's
  // wait, and a reply written meanwhile carries the ACK. Setting the reactor's clock for each
  // packet costs more than the packet.
  if (handshake_done_ && !has_data_to_send()) expiry = std::max(expiry, now_ts() + kQuietTimerFloor);
  // A wait that ends no later than the new expiry is kept: when it fires,
  // on_timer handles whatever is due by then and arms again. Re-arming on every
  // flush would restart the wait, and wake the reactor, for each packet train.
  if (timer_armed_ && armed_expiry_ <= expiry) return;
  timer_armed_ = true;
  armed_expiry_ = expiry;
  timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
  // The timer holds no strong reference: a connection lives while a handle,
  // the accept queue or an operation in flight needs it.
  timer_.async_wait(asio::bind_executor(strand_, [weak = weak_from_this()](std::error_code ec) {
    if (auto self = weak.lock(); self && !ec) {
      self->timer_armed_ = false;
      self->on_timer();
    }
  }));
}

bool ConnectionImpl::has_data_to_send() {
  if (!dgram_inflight_.empty()) return true;
  if (!schedule_.empty()) return true;
  std::lock_guard lock(dgram_mu_);
  return !dgram_out_.empty();
}

void ConnectionImpl::on_timer() {
  if (!conn_) return;
  if (draining_) {
    finish_draining();
    return;
  }
  ngtcp2_tstamp now = now_ts();
  if (liveness_lost(now)) return;
  if (now < ngtcp2_conn_get_expiry2(conn_.get())) {  // a kept wait that ended early
    arm_timer();
    return;
  }
  int rv = ngtcp2_conn_handle_expiry(conn_.get(), now);
  if (rv != 0) {
    fail(rv);
    return;
  }
  flush();
}

}  // namespace wt::quic::detail
