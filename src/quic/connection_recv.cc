// The receive half of streams: bytes copied once from the packet into buffers that grow while the
// reader lags, handed out in order, the windows given back as the application reads, stop and the
// peer's reset.
#include <algorithm>

#include <asio/defer.hpp>

#include "quic/detail/connection_impl.h"

namespace wt::quic::detail {

int ConnectionImpl::on_recv_stream_data(std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                                        std::size_t len) {
  rx_carried_data_ = true;
  StreamState* s = find(id);
  if (!s || !s->recv || s->recv->stopped) {
    return_connection_credit(len);  // dropped unread
    return 0;
  }
  add_to_counter(s->counters->received, len);
  RecvState& r = *s->recv;
  const bool fin = flags & NGTCP2_STREAM_DATA_FLAG_FIN;
  r.buffer.append(ByteView(data, len), fin);
  if (fin) {
    r.fin = true;
    // A finished stream no longer counts against the peer's stream limit once accepted, so many
    // may wait for a reader: each keeps no more room than its bytes need.
    if (r.readers.empty()) r.buffer.trim_finished();
  }
  // Readers are served once the packets of this turn are read (serve_arrivals),
  // so one read takes everything that arrived together.
  if (!r.arrival_listed) {
    r.arrival_listed = true;
    arrivals_.push_back(id);
  }
  return 0;
}

void ConnectionImpl::serve_arrivals() {
  for (std::int64_t id : arrivals_) {
    StreamState* s = find(id);
    if (!s || !s->recv) continue;
    s->recv->arrival_listed = false;
    serve_readers(*s);
  }
  arrivals_.clear();
}

void ConnectionImpl::read_chunk(std::int64_t id, std::size_t max, bool ordered,
                                std::shared_ptr<Pending<ChunkResult>> p) {
  StreamState* s = find(id);
  if (!s || !s->recv) {
    complete(p, ChunkResult(Err(ReadError::of(ReadError::Kind::ClosedStream))));
    return;
  }
  RecvState& r = *s->recv;
  if (ordered && r.unordered_used) {
    complete(p, ChunkResult(Err(ReadError::of(ReadError::Kind::IllegalOrderedRead))));
    return;
  }
  if (!ordered) r.unordered_used = true;
  r.buffer.set_read_max(max);
  // max 0 is served in turn like any read: an empty chunk once data is
  // buffered, none at the end.
  r.readers.push(max, std::move(p));
  serve_readers(*s);
  apply_extends();
  flush();
}

void ConnectionImpl::serve_readers(StreamState& s) {
  RecvState& r = *s.recv;
  while (!r.readers.empty()) {
    const std::size_t max = r.readers.front()->key;
    ChunkResult out = ChunkResult(std::optional<Chunk>());
    bool data = false;
    if (r.stopped) out = ChunkResult(Err(ReadError::of(ReadError::Kind::ClosedStream)));
    else if (r.reset_code) out = ChunkResult(Err(ReadError::reset(*r.reset_code)));
    else if (r.buffer.buffered() > 0) data = true;
    else if (r.fin) out = ChunkResult(std::optional<Chunk>());
    else if (error_) out = ChunkResult(Err(ReadError::connection_lost(*error_)));
    else if (s.ng_closed) out = ChunkResult(Err(ReadError::of(ReadError::Kind::ClosedStream)));
    else break;
    auto w = r.readers.claim_front();
    if (!w) continue;
    if (!data) {
      w->deliver(std::move(out));
      continue;
    }
    Chunk c = r.buffer.take(max);
    raise_counter(s.counters->read, r.buffer.offset());
    r.unextended += c.bytes.size();
    if (!r.extend_listed) {
      r.extend_listed = true;
      to_extend_.push_back(s.id);
    }
    std::int64_t id = s.id;
    hand_over(w, ChunkResult(std::optional<Chunk>(std::move(c))), shared_from_this(),
              [id](ConnectionImpl& self, ChunkResult&& back) {
                if ((*back)->bytes.empty()) return;
                StreamState* st = self.find(id);
                if (!st || !st->recv || st->recv->reset_code || st->recv->stopped) return;
                st->recv->buffer.put_back(std::move((*back)->bytes));
                self.serve_readers(*st);
                self.apply_extends();
                self.flush();
              });
  }
}

void ConnectionImpl::apply_extends() {
  // Taken out first: a failure below ends the connection, whose last reads may list streams again.
  std::vector<std::int64_t> ids = std::move(to_extend_);
  to_extend_.clear();
  for (std::int64_t id : ids) {
    StreamState* s = find(id);
    if (!s || !s->recv) continue;
    RecvState& r = *s->recv;
    r.extend_listed = false;
    if (r.unextended == 0) continue;
    if (!s->ng_closed && !r.fin) {
      // Fails only when ngtcp2 runs out of memory: the connection cannot go on.
      if (int rv = ngtcp2_conn_extend_max_stream_offset(conn_.get(), id, r.unextended); rv != 0) return fail(rv);
    }
    return_connection_credit(r.unextended);
    r.unextended = 0;
  }
}

void ConnectionImpl::return_connection_credit(std::uint64_t n) {
  if (n > 0 && conn_ && transport_.receive_window < kMaxVarint) ngtcp2_conn_extend_max_offset(conn_.get(), n);
}

// Bytes nobody will read (stopped, reset, forgotten): freed at once, and counted as read for the
// connection window, which only the application's reads extend otherwise. The peer's window for
// the stream is left as it is: ngtcp2 takes no more of the stream's data from here.
std::uint64_t ConnectionImpl::discard_received(RecvState& r) {
  const std::uint64_t n = r.buffer.discard();
  return_connection_credit(n);
  return n;
}

int ConnectionImpl::on_stream_reset(std::int64_t id, std::uint64_t code) {
  StreamState* s = find(id);
  if (!s || !s->recv) return 0;
  RecvState& r = *s->recv;
  r.reset_code = code;
  discard_received(r);
  serve_readers(*s);
  return 0;
}

void ConnectionImpl::stop(std::int64_t id, std::uint64_t code) {
  asio::defer(strand_, [self = shared_from_this(), id, code] { self->stop_now(id, code); });
}

void ConnectionImpl::stop_now(std::int64_t id, std::uint64_t code) {
  StreamState* s = find(id);
  if (!s || !s->recv || s->recv->stopped) return;
  RecvState& r = *s->recv;
  r.stopped = true;
  discard_received(r);
  if (!s->ng_closed && !error_ && !r.reset_code) {
    // Fails only when ngtcp2 runs out of memory (it cannot queue the STOP_SENDING): the connection
    // cannot go on, and its end serves the stream's readers.
    if (int rv = ngtcp2_conn_shutdown_stream_read(conn_.get(), 0, id, code); rv != 0) return fail(rv);
  }
  serve_readers(*s);
  flush();
}

}  // namespace wt::quic::detail
