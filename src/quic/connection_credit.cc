// What the peer's limits allow now, without waiting for the peer to allow more: a stream opened
// only if the stream limit has room (RFC 9000 section 4.6), a write queued only if the
// flow-control credit covers all of it (RFC 9000 section 4.1). The W3C WebTransport API needs
// both: createBidirectionalStream with waitUntilAvailable false, and atomicWrite.
#include <algorithm>

#include <asio/defer.hpp>
#include <asio/use_awaitable.hpp>

#include "quic/detail/connection_impl.h"
#include "quic/detail/wait_list.h"
#include "quic/detail/handles.h"
#include "quic/quic_connection.h"
#include "quic/quic_stream.h"

namespace wt::quic {
namespace detail {

namespace {

// Hands an ordinary write's outcome to a write_within_credit caller: the write list keeps
// Pending<WriteResult>s, and this one claims its caller only when the outcome is there.
class CreditWriter final : public Pending<WriteResult> {
 public:
  explicit CreditWriter(std::shared_ptr<Pending<CreditWriteResult>> caller) : caller_(std::move(caller)) {}

  void deliver(WriteResult value, Requeue) override {
    if (!caller_->claim()) return;
    if (value) caller_->deliver(CreditWriteResult(true));
    else caller_->deliver(CreditWriteResult(Err(std::move(value).error())));
  }

 private:
  std::shared_ptr<Pending<CreditWriteResult>> caller_;
};

std::uint64_t left_after(std::uint64_t credit, std::uint64_t queued) { return credit > queued ? credit - queued : 0; }

}  // namespace

std::uint64_t ConnectionImpl::send_credit(const StreamState& s) const {
  // ngtcp2 counts the bytes handed to it; bytes still queued here take credit before new ones.
  const SendState& ss = *s.send;
  const std::uint64_t stream = left_after(ngtcp2_conn_get_max_stream_data_left2(conn_.get(), s.id), ss.buffer.written() - ss.buffer.sent());
  std::uint64_t queued = 0;
  for (const auto& [id, other] : streams_)
    if (other->send) queued += other->send->buffer.written() - other->send->buffer.sent();
  return std::min(stream, left_after(ngtcp2_conn_get_max_data_left2(conn_.get()), queued));
}

void ConnectionImpl::write_within_credit(std::int64_t id, SharedBytes bytes,
                                         std::shared_ptr<Pending<CreditWriteResult>> p) {
  // A stream that cannot take bytes at all is left to write(), which says why.
  StreamState* s = find(id);
  const bool writable = !error_ && s && s->send && !s->send->stop_code && !s->send->reset && !s->send->buffer.fin_queued() &&
                        !s->ng_closed;
  if (writable && bytes.size() > send_credit(*s)) {
    complete(p, CreditWriteResult(false));
    return;
  }
  write(id, std::move(bytes), std::make_shared<CreditWriter>(std::move(p)));
}

void ConnectionImpl::open_stream_now(bool bidi, std::shared_ptr<Pending<StreamIdNowResult>> p) {
  if (error_) {
    complete(p, StreamIdNowResult(Err(*error_)));
    return;
  }
  auto none = [&] {
    complete(p, StreamIdNowResult(std::optional<std::int64_t>()));
  };
  // An open still waiting has the first claim on the next stream: the limit has no room now.
  auto& waiters = bidi ? open_bi_ : open_uni_;
  if (waiters.has_waiting()) return none();
  std::int64_t id = 0;
  const int rv = take_local_stream(bidi, id);
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return none();
  if (rv != 0) {
    complete(p, StreamIdNowResult(Err(ConnectionError::transport(0, ngtcp2_strerror(rv)))));
    return;
  }
  if (!p->claim()) {
    (bidi ? spare_bi_ : spare_uni_).push_front(id);
    return;
  }
  // A caller cancelled meanwhile gives the stream back for the next open.
  hand_over(p, StreamIdNowResult(std::optional<std::int64_t>(id)), shared_from_this(),
            [bidi](ConnectionImpl& self, StreamIdNowResult&& back) { self.return_local_stream(bidi, **back); });
}

}  // namespace detail

namespace {

asio::awaitable<detail::StreamIdNowResult> open_now(const std::shared_ptr<detail::ConnectionImpl>& impl, bool bidi) {
  // Built outside the co_await: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  auto op = detail::async_pending<detail::StreamIdNowResult>(
      impl->strand(),
      [impl, bidi](std::shared_ptr<detail::Pending<detail::StreamIdNowResult>> p) {
        impl->open_stream_now(bidi, std::move(p));
      },
      [] { return detail::StreamIdNowResult(Err(ConnectionError::locally_closed())); }, asio::use_awaitable);
  co_return co_await std::move(op);
}

}  // namespace

asio::awaitable<Result<std::optional<std::pair<QuicSendStream, QuicRecvStream>>, ConnectionError>>
QuicConnection::open_bi_now() {
  using Opened = std::optional<std::pair<QuicSendStream, QuicRecvStream>>;
  auto handle = handle_;
  auto r = co_await open_now(handle->impl, true);
  if (!r) co_return Err(std::move(r.error()));
  if (!*r) co_return Opened();
  co_return Opened(std::pair{QuicSendStream(std::make_shared<detail::SendHalf>(handle, **r)),
                             QuicRecvStream(std::make_shared<detail::RecvHalf>(handle, **r))});
}

asio::awaitable<Result<std::optional<QuicSendStream>, ConnectionError>> QuicConnection::open_uni_now() {
  using Opened = std::optional<QuicSendStream>;
  auto handle = handle_;
  auto r = co_await open_now(handle->impl, false);
  if (!r) co_return Err(std::move(r.error()));
  if (!*r) co_return Opened();
  co_return Opened(QuicSendStream(std::make_shared<detail::SendHalf>(handle, **r)));
}

asio::awaitable<Result<bool, WriteError>> QuicSendStream::write_within_credit(SharedBytes bytes) {
  auto half = half_;
  // As in write_all: finished or reset here is refused at once.
  if (half->state.load() != detail::SendHalf::Open) co_return Err(WriteError::of(WriteError::Kind::ClosedStream));
  auto& impl = half->conn->impl;
  auto op = detail::async_pending<detail::CreditWriteResult>(
      impl->strand(),
      [impl, id = half->id, bytes = std::move(bytes)](std::shared_ptr<detail::Pending<detail::CreditWriteResult>> p) mutable {
        impl->write_within_credit(id, std::move(bytes), std::move(p));
      },
      [] { return detail::CreditWriteResult(Err(WriteError::of(WriteError::Kind::ClosedStream))); },
      asio::use_awaitable);
  co_return co_await std::move(op);
}

}  // namespace wt::quic
