// Errors and closing: an ngtcp2 error turned into the connection's error, the closing and
// draining periods, closing at the application's request, the last handle gone, and the context
// being destroyed.
#include <algorithm>

#include <asio/bind_executor.hpp>
#include <asio/defer.hpp>

#include "quic/detail/clock.h"
#include "quic/detail/connection_impl.h"
#include "quic/detail/endpoint_impl.h"
#include "quic/detail/tls_session.h"
#include "quic/detail/wait_list.h"

namespace wt::quic::detail {
namespace {

// How far a close moves the clock past pacing waits to send what was written before it.
constexpr ngtcp2_duration kCloseUnpacedLead = 10 * NGTCP2_MILLISECONDS;

std::string reason_text(const ngtcp2_ccerr& e) {
  return e.reason ? std::string(reinterpret_cast<const char*>(e.reason), e.reasonlen) : std::string();
}

}  // namespace

ConnectionError ConnectionImpl::error_for_crypto_failure() {
  std::uint8_t alert = ngtcp2_conn_get_tls_alert2(conn_.get());
  std::string reason = tls_failure_reason(session_.get());
  if (reason.empty()) {
    const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
    reason = name ? name : "TLS handshake failed";
  }
  return ConnectionError::transport(NGTCP2_CRYPTO_ERROR | alert, std::move(reason));
}

void ConnectionImpl::fail(int rv) {
  switch (rv) {
    case NGTCP2_ERR_IDLE_CLOSE:
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT: {
      // The idle timeout in force is the smaller of the two sides' (RFC 9000 section 10.1).
      ngtcp2_duration idle = ngtcp2_conn_get_local_transport_params2(conn_.get())->max_idle_timeout;
      const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params2(conn_.get());
      if (remote && remote->max_idle_timeout != 0 && remote->max_idle_timeout < idle) idle = remote->max_idle_timeout;
      const bool after_handshake = rv == NGTCP2_ERR_IDLE_CLOSE && ngtcp2_conn_get_handshake_completed2(conn_.get());
      // A handshake timeout of its own, when set, is the span that ran out.
      std::chrono::milliseconds span(idle / NGTCP2_MILLISECONDS);
      if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT && transport_.handshake_timeout.count() > 0) span = transport_.handshake_timeout;
      enter_closed(ConnectionError::timed_out(after_handshake, span), false, nullptr);
      finish_draining();
      return;
    }
    case NGTCP2_ERR_DRAINING: {
      if (reset_received_) {
        enter_closed(ConnectionError::of(ConnectionError::Kind::Reset), false, nullptr);
        finish_draining();
        return;
      }
      const ngtcp2_ccerr* e = ngtcp2_conn_get_ccerr2(conn_.get());
      ConnectionError err = e->type == NGTCP2_CCERR_TYPE_APPLICATION
                                ? ConnectionError::application_closed(e->error_code, reason_text(*e))
                                : ConnectionError{ConnectionError::Kind::ConnectionClosed, e->error_code,
                                                  reason_text(*e)};
      enter_closed(std::move(err), false, nullptr);
      return;
    }
    case NGTCP2_ERR_CLOSING:
      return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      enter_closed(ConnectionError::transport(0, "connection dropped"), false, nullptr);
      finish_draining();
      return;
    case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
    case NGTCP2_ERR_VERSION_NEGOTIATION_FAILURE:
      enter_closed(ConnectionError::of(ConnectionError::Kind::VersionMismatch), false, nullptr);
      finish_draining();
      return;
    case NGTCP2_ERR_CRYPTO: {
      ngtcp2_ccerr ccerr;
      ngtcp2_ccerr_default(&ccerr);
      ngtcp2_ccerr_set_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert2(conn_.get()), nullptr, 0);
      enter_closed(error_for_crypto_failure(), true, &ccerr);
      return;
    }
    default: {
      ngtcp2_ccerr ccerr;
      ngtcp2_ccerr_default(&ccerr);
      ngtcp2_ccerr_set_liberr(&ccerr, rv, nullptr, 0);
      enter_closed(ConnectionError::transport(ngtcp2_err_infer_quic_transport_error_code(rv), ngtcp2_strerror(rv)),
                   true, &ccerr);
      return;
    }
  }
}

void ConnectionImpl::enter_closed(ConnectionError e, bool send_close, const ngtcp2_ccerr* ccerr, ngtcp2_tstamp ts) {
  if (draining_) return;
  set_error(std::move(e));
  if (send_close && ccerr) {
    Bytes buf(std::max<std::size_t>(ngtcp2_conn_get_path_max_tx_udp_payload_size2(conn_.get()), 1200));
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(conn_.get(), &ps.path, &pi, buf.data(), buf.size(), ccerr, ts != 0 ? ts : now_ts());
    if (n > 0) {
      buf.resize(static_cast<std::size_t>(n));
      close_packet_ = std::move(buf);
      send_close_packet();
    }
  }
  draining_ = true;
  // The closing or draining period lasts three PTOs (RFC 9000 section 10.2);
  // nobody waits for it: closed() has completed already.
  ngtcp2_duration pto = ngtcp2_conn_get_pto2(conn_.get());
  timer_armed_ = false;
  timer_.expires_after(std::chrono::nanoseconds(3 * pto));
  timer_.async_wait(asio::bind_executor(strand_, [weak = weak_from_this()](std::error_code ec) {
    if (auto self = weak.lock(); self && !ec) self->finish_draining();
  }));
}

void ConnectionImpl::finish_draining() {
  timer_.cancel();
  for (auto& cid : cids_) endpoint_->remove_cid(cid);
  cids_.clear();
  close_packet_.clear();
  leave_endpoint();
}

// From the end of the closing or draining period on, nothing of this connection uses the socket
// (draining_ stops every send, close_packet_ is gone), so a closed endpoint may release it at once,
// whoever still holds the connection's handles.
void ConnectionImpl::leave_endpoint() {
  if (left_endpoint_) return;
  left_endpoint_ = true;
  endpoint_->connection_gone();
}

void ConnectionImpl::set_error(ConnectionError e) {
  if (error_) return;
  error_ = e;
  seat_.reset();  // an ended connection no longer counts where connections are placed
  closing_or_closed_.store(true, std::memory_order_release);
  {
    std::lock_guard lock(dgram_mu_);
    dgram_out_.clear();
    dgram_out_bytes_ = 0;
    lost_for_datagrams_ = e;
  }
  handshake_waiters_.complete_all(VoidResult(Err(e)));
  open_bi_.complete_all(StreamIdResult(Err(e)));
  open_uni_.complete_all(StreamIdResult(Err(e)));
  accept_bi_.complete_all(StreamIdResult(Err(e)));
  accept_uni_.complete_all(StreamIdResult(Err(e)));
  dgram_readers_.complete_all(DatagramResult(Err(e)));
  for (auto& [id, s] : streams_) {
    if (s->send) {
      s->send->writers.complete_all(WriteResult(Err(WriteError::connection_lost(e))));
      s->send->stop_waiters.complete_all(StoppedResult(Err(StoppedError{StoppedError::Kind::ConnectionLost, e})));
      drop_unsent(*s->send);
    }
    if (s->recv) serve_readers(*s);
  }
  drop_unaccepted();
  closed_waiters_.complete_all(e);
}

int ConnectionImpl::on_stateless_reset() {
  reset_received_ = true;
  return 0;
}

bool ConnectionImpl::write_known_to_fail(std::int64_t id) const {
  if (closing_or_closed_.load(std::memory_order_acquire)) return true;
  if (stopped_count_.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard lock(stopped_mu_);
  return std::find(stopped_ids_.begin(), stopped_ids_.end(), id) != stopped_ids_.end();
}

void ConnectionImpl::close(std::uint64_t code, Bytes reason) {
  closing_or_closed_.store(true, std::memory_order_release);
  asio::defer(strand_, [self = shared_from_this(), code, reason = std::move(reason)] { self->close_now(code, reason); });
}

void ConnectionImpl::close_now(std::uint64_t code, ByteView reason) {
  if (!conn_ || error_) return;
  // Stream data written before the close (a refused request's answer, say) may still wait for
  // pacing, in a later turn the close takes away. It leaves now, as far as the congestion window
  // allows, ahead of the close: the clock given to ngtcp2 is moved past the pacing wait, and the
  // close is written at that same time (its clock must not go back).
  const ngtcp2_tstamp ts = now_ts() + kCloseUnpacedLead;
  flush(ts);
  ngtcp2_ccerr ccerr;
  ngtcp2_ccerr_default(&ccerr);
  ngtcp2_ccerr_set_application_error(&ccerr, code, reason.data(), reason.size());
  enter_closed(ConnectionError::locally_closed(), true, &ccerr, ts);
}

void ConnectionImpl::wait_closed(std::shared_ptr<Pending<ConnectionError>> p) {
  if (error_) {
    complete(p, *error_);
  } else {
    closed_waiters_.push(std::move(p));
  }
}

void ConnectionImpl::abandon() noexcept {
  // Moved out first and destroyed at the end: destroying a handler destroys its
  // task's frame, which may release handles of this connection.
  auto handshake = handshake_waiters_.take_all();
  auto closed = closed_waiters_.take_all();
  auto accept_bi = accept_bi_.take_all(), accept_uni = accept_uni_.take_all();
  auto open_bi = open_bi_.take_all(), open_uni = open_uni_.take_all();
  auto dgram = dgram_readers_.take_all();
  std::vector<std::shared_ptr<void>> streams;
  for (auto& [id, s] : streams_) {
    if (s->send) {
      for (auto& e : s->send->writers.take_all()) streams.push_back(std::move(e.waiter));
      for (auto& e : s->send->stop_waiters.take_all()) streams.push_back(std::move(e.waiter));
    }
    if (s->recv)
      for (auto& e : s->recv->readers.take_all()) streams.push_back(std::move(e.waiter));
  }
}

void ConnectionImpl::return_to_endpoint() { endpoint_->requeue(shared_from_this()); }

void ConnectionImpl::release() {
  asio::defer(strand_, [self = shared_from_this()] {
    self->released_ = true;
    self->close_now(0, {});
  });
}

}  // namespace wt::quic::detail
