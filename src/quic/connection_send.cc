// The send half of streams: queued writes (never copied) until acknowledged, the writers waiting
// for their share of the send window, the send schedule by priority, finish, reset and the
// peer's STOP_SENDING.
#include <algorithm>
#include <mutex>

#include <asio/defer.hpp>

#include "quic/detail/connection_impl.h"
#include "quic/detail/wait_list.h"

namespace wt::quic::detail {

// The checks come before anything is queued, so a refused write leaves the stream's offsets
// untouched. Their order picks the error: a lost connection hides every other cause, and the
// peer's stop code is reported ahead of a local reset or finish.
void ConnectionImpl::write(std::int64_t id, SharedBytes bytes, std::shared_ptr<Pending<WriteResult>> p) {
  StreamState* s = find(id);
  auto fail_with = [&](WriteError e) {
    complete(p, WriteResult(Err(std::move(e))));
  };
  if (error_) return fail_with(WriteError::connection_lost(*error_));
  if (!s || !s->send) return fail_with(WriteError::of(WriteError::Kind::ClosedStream));
  SendState& ss = *s->send;
  if (ss.stop_code) return fail_with(WriteError::stopped(*ss.stop_code));
  if (ss.reset || ss.buffer.fin_queued() || s->ng_closed)
    return fail_with(WriteError::of(WriteError::Kind::ClosedStream));
  // An empty write succeeds without touching the offsets, the count of sending streams or the
  // schedule, but it still fails on a closed stream because the checks above ran first.
  if (bytes.size() == 0) {
    complete(p, WriteResult());
    return;
  }
  ss.buffer.queue(std::move(bytes));
  s->counters->written.store(ss.buffer.written(), std::memory_order_release);
  // A stream counts once however many writes it has outstanding. release_acked() takes it out when
  // everything is acknowledged, and the next write counts it again.
  if (!ss.counted) {
    ss.counted = true;
    ++sending_streams_;
  }
  // The key is the stream offset where this write ends: 300 bytes queued after 700 give the key
  // 1000.
  ss.writers.push(ss.buffer.written(), std::move(p));
  update_writers(*s);
  schedule(*s);
  ++writes_unflushed_;
  schedule_flush();
}

// The stream is looked up by id when the handler runs, since it may be gone by then. A finish
// after a reset or an earlier finish does nothing, so the end is queued at most once.
void ConnectionImpl::finish(std::int64_t id) {
  asio::defer(strand_, [self = shared_from_this(), id] {
    StreamState* s = self->find(id);
    if (!s || !s->send || s->send->reset || s->send->buffer.fin_queued()) return;
    s->send->buffer.queue_fin();
    self->schedule(*s);
    self->flush();
  });
}

void ConnectionImpl::reset(std::int64_t id, std::uint64_t code) {
  asio::defer(strand_, [self = shared_from_this(), id, code] {
    StreamState* s = self->find(id);
    if (!s || !s->send || s->send->reset) return;
    SendState& ss = *s->send;
    // From here may_enter_schedule() refuses the stream and a second reset() returns early; an
    // entry already in schedule_ is dropped by next_to_send().
    ss.reset = true;
    // Once the connection has failed or ngtcp2 has closed the stream, no RESET_STREAM is
    // requested, but the writers below still get their result.
    if (!s->ng_closed && !self->error_) {
      // Fails only when ngtcp2 runs out of memory (it cannot queue the RESET_STREAM): the connection
      // cannot go on, and its end fails the stream's writers.
      if (int rv = ngtcp2_conn_shutdown_stream_write(self->conn_.get(), 0, id, code); rv != 0) return self->fail(rv);
    }
    ss.writers.complete_all(WriteResult(Err(WriteError::of(WriteError::Kind::ClosedStream))));
    self->flush();
  });
}

void ConnectionImpl::set_priority(std::int64_t id, std::int32_t priority) {
  asio::defer(strand_, [self = shared_from_this(), id, priority] {
    StreamState* s = self->find(id);
    // An entry already in schedule_ was added with the old priority; next_to_send() reports the
    // new one when it asks about the stream, and later entries use it.
    if (s && s->send) s->send->priority = priority;
  });
}

// An empty optional means the stream ended without a stop code. A waiter is kept only while the
// stream is open, has no code and its end is not yet acknowledged; on_stop_sending() or
// release_acked() then completes it.
void ConnectionImpl::wait_stopped(std::int64_t id, std::shared_ptr<Pending<StoppedResult>> p) {
  StreamState* s = find(id);
  if (error_) {
    complete(p, StoppedResult(Err(StoppedError{StoppedError::Kind::ConnectionLost, *error_})));
    return;
  }
  if (!s || !s->send || s->ng_closed) {
    std::optional<std::uint64_t> code;
    if (s && s->send) code = s->send->stop_code;
    complete(p, StoppedResult(code));
    return;
  }
  SendState& ss = *s->send;
  if (ss.stop_code) {
    complete(p, StoppedResult(ss.stop_code));
  } else if (ss.buffer.fin_sent() && ss.buffer.fully_acked()) {
    complete(p, StoppedResult(std::optional<std::uint64_t>()));
  } else {
    ss.stop_waiters.push(std::move(p));
  }
}

int ConnectionImpl::on_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len) {
  StreamState* s = find(id);
  if (!s || !s->send) return 0;
  SendState& ss = *s->send;
  // This must come first, because the counter, release_acked() and update_writers() all read the
  // acknowledged offset it moves.
  ss.buffer.acknowledge(offset, len);
  raise_counter(s->counters->acknowledged, ss.buffer.acked());
  release_acked(ss);
  update_writers(*s);
  return 0;
}

int ConnectionImpl::on_extend_max_stream_data(std::int64_t id) {
  StreamState* s = find(id);
  if (s && s->send && s->send->blocked) {
    // ngtcp2 is still inside its callback here and must not be asked to write packets, so the
    // stream is only scheduled.
    s->send->blocked = false;
    schedule(*s);
  }
  return 0;
}

int ConnectionImpl::on_stop_sending(std::int64_t id, std::uint64_t code) {
  StreamState* s = find(id);
  if (!s || !s->send) return 0;
  SendState& ss = *s->send;
  // The first code stands; a repeated STOP_SENDING neither replaces it nor adds the id to
  // stopped_ids_ again.
  if (ss.stop_code) return 0;
  ss.stop_code = code;
  {
    std::lock_guard lock(stopped_mu_);
    stopped_ids_.push_back(id);
    stopped_count_.store(stopped_ids_.size(), std::memory_order_release);
  }
  ss.writers.complete_all(WriteResult(Err(WriteError::stopped(code))));
  ss.stop_waiters.complete_all(StoppedResult(std::optional<std::uint64_t>(code)));
  return 0;
}

bool ConnectionImpl::may_enter_schedule(const StreamState& s) const {
  if (!s.send) return false;
  const SendState& ss = *s.send;
  // The scheduled flag stands for an entry in schedule_, so testing it keeps a stream from being
  // entered twice and lets callers use schedule() freely.
  return !ss.scheduled && !ss.blocked && !ss.reset && !s.ng_closed && ss.buffer.has_unsent();
}

void ConnectionImpl::schedule(StreamState& s) {
  if (!may_enter_schedule(s)) return;
  s.send->scheduled = true;
  schedule_.add(s.id, s.send->priority);
}

void ConnectionImpl::put_back_in_schedule(StreamState& s, bool sent) {
  if (!may_enter_schedule(s)) return;
  s.send->scheduled = true;
  schedule_.put_back(s.id, s.send->priority, sent);
}

StreamState* ConnectionImpl::next_to_send() {
  StreamState* met = nullptr;  // the stream last asked about: the one taken, if any
  auto ready_at = [&](std::int64_t id) -> std::optional<std::int32_t> {
    met = find(id);
    if (!met || !met->send || !met->send->scheduled) return std::nullopt;
    SendState& ss = *met->send;
    // Streams are not taken out of schedule_ when they become blocked or reset, but here, when
    // their entry comes up. Clearing the flag lets on_extend_max_stream_data() enter a blocked
    // stream again later.
    if (ss.blocked || ss.reset || met->ng_closed || !ss.buffer.has_unsent()) {
      ss.scheduled = false;
      return std::nullopt;
    }
    return ss.priority;
  };
  if (!schedule_.take_next(ready_at)) return nullptr;
  met->send->scheduled = false;  // put back by put_back_in_schedule() after its packet
  return met;
}

void ConnectionImpl::advance(SendState& ss, std::size_t n, bool fin_offered) {
  ss.buffer.advance(n, fin_offered);
  payload_sent_ += n;
  ss.counters->sent.store(ss.buffer.sent(), std::memory_order_release);
}

void ConnectionImpl::release_acked(SendState& ss) {
  if (ss.buffer.fully_acked() && ss.counted) {
    ss.counted = false;
    --sending_streams_;
  }
  // A fully acknowledged buffer alone only means the peer has caught up, so the end must have been
  // sent too. With a stop code the waiters were already answered.
  if (ss.buffer.fin_sent() && ss.buffer.fully_acked() && !ss.stop_code)
    ss.stop_waiters.complete_all(StoppedResult(std::optional<std::uint64_t>()));
}

// A connection that ended sends no stream data again: the bytes it still held go back to their
// owners now (a worker thread's Buffers must not be read once its environment is torn down).
void ConnectionImpl::drop_unsent(SendState& ss) { ss.buffer.drop_unsent(); }

std::uint64_t ConnectionImpl::write_share() const {
  // The floor of 1 avoids dividing by zero when no stream is counted. A window of 1,000,000 bytes
  // gives 250,000 to each of four sending streams.
  return transport_.send_window / std::max<std::size_t>(1, sending_streams_);
}

void ConnectionImpl::update_writers(StreamState& s) {
  SendState& ss = *s.send;
  std::uint64_t share = write_share();
  while (!ss.writers.empty() && ss.writers.front()->key - ss.buffer.acked() <= share)
    if (auto w = ss.writers.claim_front()) w->deliver(WriteResult());
}

}  // namespace wt::quic::detail
