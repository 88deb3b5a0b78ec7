// Streams as a whole: opening and accepting them, the peer's stream credit, and forgetting a
// stream once ngtcp2 and both halves' handles are done with it.
#include <asio/defer.hpp>

#include "quic/detail/connection_impl.h"
#include "quic/detail/wait_list.h"

namespace wt::quic::detail {

StreamState* ConnectionImpl::find(std::int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.get();
}

StreamState& ConnectionImpl::add_stream(std::int64_t id, bool local) {
  auto s = std::make_unique<StreamState>();
  s->id = id;
  bool bidi = ngtcp2_is_bidi_stream(id);
  if (bidi || local) {
    s->send.emplace();
    s->send_handle = true;
  }
  if (bidi || !local) {
    s->recv.emplace(rx_held_);
    s->recv_handle = true;
  }
  StreamCounters& counters = add_stream_counters(*s);
  if (s->send) s->send->counters = &counters;
  StreamState& ref = *s;
  streams_[id] = std::move(s);
  return ref;
}

int ConnectionImpl::on_stream_open(std::int64_t id) {
  add_stream(id, false);
  bool bidi = ngtcp2_is_bidi_stream(id);
  (bidi ? incoming_bi_ : incoming_uni_).push_back(id);
  serve_accepters(bidi);
  return 0;
}

int ConnectionImpl::on_stream_close(std::uint32_t, std::int64_t id, std::uint64_t) {
  // ngtcp2 leaves stream credit to the application: a closed peer stream makes room for one more
  // once the application has taken it (return_stream_credit).
  StreamState* s = find(id);
  if (!s) {
    if (!ngtcp2_conn_is_local_stream(conn_.get(), id)) {
      if (ngtcp2_is_bidi_stream(id)) ngtcp2_conn_extend_max_streams_bidi(conn_.get(), 1);
      else ngtcp2_conn_extend_max_streams_uni(conn_.get(), 1);
    }
    return 0;
  }
  s->ng_closed = true;
  return_stream_credit(*s);
  if (s->send) {
    SendState& ss = *s->send;
    ss.buffer.release_chunks();
    if (ss.counted) {
      ss.counted = false;
      --sending_streams_;
    }
    ss.writers.complete_all(ss.stop_code ? WriteResult(Err(WriteError::stopped(*ss.stop_code)))
                                         : WriteResult(Err(WriteError::of(WriteError::Kind::ClosedStream))));
    ss.stop_waiters.complete_all(StoppedResult(ss.stop_code));
  }
  if (s->recv) serve_readers(*s);
  maybe_forget(*s);
  return 0;
}

int ConnectionImpl::on_extend_max_streams(bool bidi) {
  asio::defer(strand_, [self = shared_from_this()] { self->serve_openers(); });
  return 0;
}

bool ConnectionImpl::maybe_forget(StreamState& s) {
  if (!s.ng_closed || s.send_handle || s.recv_handle) return false;
  return forget(s);
}

bool ConnectionImpl::forget(StreamState& s) {
  if (s.send && s.send->stop_code) {
    std::lock_guard lock(stopped_mu_);
    std::erase(stopped_ids_, s.id);
    stopped_count_.store(stopped_ids_.size(), std::memory_order_release);
  }
  forget_stream_counters(s.id);
  std::uint64_t credit = 0;
  if (s.recv) {
    credit = discard_received(*s.recv) + s.recv->unextended;  // and bytes read, not yet applied
    return_connection_credit(s.recv->unextended);
  }
  streams_.erase(s.id);
  return credit > 0;
}

// The peer may open one more stream once one of its own is closed and the application has taken
// it (RFC 9000 section 4.6 leaves the moment to the receiver): streams waiting unaccepted keep
// their places, so no more than the stream limit ever wait, whatever the peer opens.
bool ConnectionImpl::return_stream_credit(StreamState& s) {
  if (s.credit_returned || !s.taken || !s.ng_closed || ngtcp2_conn_is_local_stream(conn_.get(), s.id)) return false;
  s.credit_returned = true;
  if (ngtcp2_is_bidi_stream(s.id)) ngtcp2_conn_extend_max_streams_bidi(conn_.get(), 1);
  else ngtcp2_conn_extend_max_streams_uni(conn_.get(), 1);
  return true;
}

// Once the connection has ended nobody can accept the streams still queued: their buffers go now,
// not when the connection's last handle does.
void ConnectionImpl::drop_unaccepted() {
  for (auto* queue : {&incoming_bi_, &incoming_uni_}) {
    for (std::int64_t id : *queue)
      if (StreamState* s = find(id)) forget(*s);
    queue->clear();
  }
}

void ConnectionImpl::serve_openers() {
  for (bool bidi : {true, false}) {
    auto& waiters = bidi ? open_bi_ : open_uni_;
    // A stream is opened only for a caller still waiting; one opened for a caller cancelled
    // meanwhile is kept for the next (spare).
    while (waiters.has_waiting()) {
      std::int64_t id = 0;
      const int rv = take_local_stream(bidi, id);
      if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) break;
      if (rv != 0) {
        if (auto w = waiters.claim_front()) w->deliver(StreamIdResult(Err(ConnectionError::transport(0, ngtcp2_strerror(rv)))));
        continue;
      }
      auto w = waiters.claim_front();
      if (!w) {
        (bidi ? spare_bi_ : spare_uni_).push_front(id);
        continue;
      }
      hand_over(w, StreamIdResult(id), shared_from_this(),
                [bidi](ConnectionImpl& self, StreamIdResult&& back) { self.return_local_stream(bidi, *back); });
    }
  }
}

int ConnectionImpl::take_local_stream(bool bidi, std::int64_t& id) {
  auto& spare = bidi ? spare_bi_ : spare_uni_;
  if (!spare.empty()) {
    id = spare.front();
    spare.pop_front();
    return 0;
  }
  const int rv = bidi ? ngtcp2_conn_open_bidi_stream(conn_.get(), &id, nullptr)
                      : ngtcp2_conn_open_uni_stream(conn_.get(), &id, nullptr);
  if (rv == 0) add_stream(id, true);
  return rv;
}

void ConnectionImpl::return_local_stream(bool bidi, std::int64_t id) {
  (bidi ? spare_bi_ : spare_uni_).push_front(id);
  serve_openers();
}

bool ConnectionImpl::serve_accepters(bool bidi) {
  auto& waiters = bidi ? accept_bi_ : accept_uni_;
  auto& queue = bidi ? incoming_bi_ : incoming_uni_;
  bool credit = false;
  while (!queue.empty()) {
    auto w = waiters.claim_next();
    if (!w) break;
    std::int64_t id = queue.front();
    queue.pop_front();
    if (StreamState* s = find(id)) {
      s->taken = true;
      credit |= return_stream_credit(*s);
    }
    // Handed back (the caller was cancelled meanwhile): first in the queue again. Credit already
    // returned for it stays returned; it is not returned a second time.
    hand_over(w, StreamIdResult(id), shared_from_this(), [bidi](ConnectionImpl& self, StreamIdResult&& back) {
      StreamState* s = self.find(*back);
      if (!s) return;
      if (self.error_) {  // nobody can accept it any more
        self.forget(*s);
        return;
      }
      s->taken = false;
      (bidi ? self.incoming_bi_ : self.incoming_uni_).push_front(*back);
      if (self.serve_accepters(bidi)) self.flush();
    });
  }
  return credit;
}

void ConnectionImpl::open_stream(bool bidi, std::shared_ptr<Pending<StreamIdResult>> p) {
  if (error_) {
    complete(p, StreamIdResult(Err(*error_)));
    return;
  }
  (bidi ? open_bi_ : open_uni_).push(std::move(p));
  serve_openers();
  flush();
}

void ConnectionImpl::accept_stream(bool bidi, std::shared_ptr<Pending<StreamIdResult>> p) {
  if (error_) {
    complete(p, StreamIdResult(Err(*error_)));
    return;
  }
  (bidi ? accept_bi_ : accept_uni_).push(std::move(p));
  if (serve_accepters(bidi)) flush();
}

void ConnectionImpl::release_send(std::int64_t id, bool finish_it) {
  asio::defer(strand_, [self = shared_from_this(), id, finish_it] {
    StreamState* s = self->find(id);
    if (!s) return;
    s->send_handle = false;
    if (finish_it && s->send && !s->send->reset && !s->send->buffer.fin_queued()) {
      s->send->buffer.queue_fin();
      self->schedule(*s);
      self->flush();
    }
    if (self->maybe_forget(*s)) self->flush();  // bytes dropped unread gave window back
  });
}

void ConnectionImpl::release_recv(std::int64_t id, bool stop_it) {
  asio::defer(strand_, [self = shared_from_this(), id, stop_it] {
    StreamState* s = self->find(id);
    if (!s) return;
    if (stop_it && s->recv && !s->recv->fin) self->stop_now(id, 0);
    s = self->find(id);
    if (!s) return;
    s->recv_handle = false;
    // Nobody can read what is left (a stream whose end had arrived is not stopped): it goes now,
    // not once the stream is closed both ways, and gives the window back.
    const bool dropped = s->recv && self->discard_received(*s->recv) > 0;
    if (self->maybe_forget(*s) || dropped) self->flush();
  });
}

}  // namespace wt::quic::detail
