/*
 * Turns calls on a shared connection handle into operations on the ConnectionImpl behind it.
 * Awaitable methods pass async_pending the connection's strand, a lambda that gives a Pending to
 * the implementation, and a fallback result for a wait that is cancelled; the plain methods call
 * the implementation directly on the caller's thread. Stream calls go through stream_op, which
 * yields a stream ID that is then wrapped in send and receive halves. Those halves share the
 * connection's ConnHandle, so a stream alone is enough to hold the connection.
 */
#include "quic/quic_connection.h"

#include <asio/use_awaitable.hpp>

#include "quic/detail/connection_impl.h"
#include "quic/detail/handles.h"

namespace wt::quic {
namespace detail {

// Runs once, when the last owner of this ConnHandle goes. Operations that captured only `impl` may
// still keep the implementation's memory alive afterwards, so release() is tied to the handle and
// not to the destruction of ConnectionImpl.
ConnHandle::~ConnHandle() { impl->release(); }

}  // namespace detail

namespace {

using detail::Pending;
using detail::StreamIdResult;

StreamIdResult cancelled_stream() { return StreamIdResult(Err(ConnectionError::locally_closed())); }

// The two flags select one of four requests: `open` picks a local open or an accept, `bidi` the
// stream type. `impl` is a reference into the caller's frame, which stays alive because callers
// await this at once; the lambda takes its own shared copy.
asio::awaitable<StreamIdResult> stream_op(const std::shared_ptr<detail::ConnectionImpl>& impl, bool open, bool bidi) {
  // Built outside the co_await: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  auto op = detail::async_pending<StreamIdResult>(
      impl->strand(),
      [impl, open, bidi](std::shared_ptr<Pending<StreamIdResult>> p) {
        if (open) impl->open_stream(bidi, std::move(p));
        else impl->accept_stream(bidi, std::move(p));
      },
      cancelled_stream, asio::use_awaitable);
  co_return co_await std::move(op);
}

}  // namespace

asio::awaitable<Result<std::pair<QuicSendStream, QuicRecvStream>, ConnectionError>> QuicConnection::open_bi() {
  // The local copy keeps the connection from being released while the open waits, and both halves
  // need it afterwards. The body starts only when awaited, so the QuicConnection must live until
  // then; after this line it is no longer used.
  auto handle = handle_;
  auto r = co_await stream_op(handle->impl, true, true);
  if (!r) co_return Err(std::move(r.error()));
  // Both halves carry the same stream ID and share one handle, but each has its own state, so one
  // direction can end while the other goes on.
  co_return std::pair{QuicSendStream(std::make_shared<detail::SendHalf>(handle, *r)),
                      QuicRecvStream(std::make_shared<detail::RecvHalf>(handle, *r))};
}

asio::awaitable<Result<QuicSendStream, ConnectionError>> QuicConnection::open_uni() {
  auto handle = handle_;
  auto r = co_await stream_op(handle->impl, true, false);
  if (!r) co_return Err(std::move(r.error()));
  // A unidirectional stream opened here can only be written, so no receive half is made.
  co_return QuicSendStream(std::make_shared<detail::SendHalf>(handle, *r));
}

asio::awaitable<Result<std::pair<QuicSendStream, QuicRecvStream>, ConnectionError>> QuicConnection::accept_bi() {
  auto handle = handle_;
  auto r = co_await stream_op(handle->impl, false, true);
  if (!r) co_return Err(std::move(r.error()));
  co_return std::pair{QuicSendStream(std::make_shared<detail::SendHalf>(handle, *r)),
                      QuicRecvStream(std::make_shared<detail::RecvHalf>(handle, *r))};
}

asio::awaitable<Result<QuicRecvStream, ConnectionError>> QuicConnection::accept_uni() {
  auto handle = handle_;
  auto r = co_await stream_op(handle->impl, false, false);
  if (!r) co_return Err(std::move(r.error()));
  // The mirror of open_uni: the peer is the sender, so only a receive half exists.
  co_return QuicRecvStream(std::make_shared<detail::RecvHalf>(handle, *r));
}

Result<void, SendDatagramError> QuicConnection::send_datagram(Bytes payload) {
  return handle_->impl->send_datagram(std::move(payload));
}

asio::awaitable<Result<Bytes, ConnectionError>> QuicConnection::read_datagram() {
  // Copies the implementation and not the handle, unlike the stream calls: a waiting read does not
  // count as an owner, so dropping the last handle still releases the connection.
  auto impl = handle_->impl;
  // Built outside the co_await: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  auto op = detail::async_pending<detail::DatagramResult>(
      impl->strand(), [impl](std::shared_ptr<Pending<detail::DatagramResult>> p) { impl->read_datagram(std::move(p)); },
      [] { return detail::DatagramResult(Err(ConnectionError::locally_closed())); },
      asio::use_awaitable);
  co_return co_await std::move(op);
}

asio::any_io_executor QuicConnection::executor() const { return handle_->impl->strand(); }

std::optional<std::size_t> QuicConnection::max_datagram_size() const { return handle_->impl->max_datagram_size(); }

std::chrono::microseconds QuicConnection::rtt() const { return handle_->impl->rtt(); }

ConnectionStats QuicConnection::stats() const { return handle_->impl->stats(); }

asio::awaitable<Result<Bytes, KeyingMaterialError>> QuicConnection::export_keying_material(Bytes label, Bytes context,
                                                                                           std::size_t length) {
  auto impl = handle_->impl;
  // Built outside the co_await: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  auto op = detail::async_pending<detail::KeyingMaterialResult>(
      impl->strand(),
      [impl, label = std::move(label), context = std::move(context),
       length](std::shared_ptr<Pending<detail::KeyingMaterialResult>> p) mutable {
        impl->export_keying_material(std::move(label), std::move(context), length, std::move(p));
      },
      [] {
        // A cancelled export must still fit KeyingMaterialError, so the local close is wrapped in
        // the ConnectionLost kind.
        return detail::KeyingMaterialResult(Err(KeyingMaterialError{
            KeyingMaterialError::Kind::ConnectionLost, ConnectionError::locally_closed(), {}}));
      },
      asio::use_awaitable);
  co_return co_await std::move(op);
}

std::size_t QuicConnection::received_bytes_held() const { return handle_->impl->received_bytes_held(); }

asio::ip::udp::endpoint QuicConnection::remote_address() const { return handle_->impl->remote_endpoint(); }

asio::ip::udp::endpoint QuicConnection::local_address() const { return handle_->impl->local_endpoint(); }

bool QuicConnection::is_closing() const { return handle_->impl->closing_or_closed(); }

void QuicConnection::close(std::uint64_t code, ByteView reason) {
  // The reason is copied into owned bytes, so the caller's view has to stay valid only for the
  // duration of this call.
  handle_->impl->close(code, Bytes(reason.begin(), reason.end()));
}

// The result is a plain ConnectionError because the end of the connection is the expected answer
// and not a failure. The wait holds `impl` only, so it does not itself postpone the release that
// may complete it.
asio::awaitable<ConnectionError> QuicConnection::closed() {
  auto impl = handle_->impl;
  // Built outside the co_await: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  auto op = detail::async_pending<ConnectionError>(
      impl->strand(), [impl](std::shared_ptr<Pending<ConnectionError>> p) { impl->wait_closed(std::move(p)); },
      [] { return ConnectionError::locally_closed(); }, asio::use_awaitable);
  co_return co_await std::move(op);
}

}  // namespace wt::quic
