#include "session/accept.h"

#include "codec/frame.h"
#include "codec/stream.h"
#include "log/log.h"
#include "session/stream_header.h"

namespace wt::session::detail {

namespace {

std::string hex_type(codec::VarInt type) { return "0x" + type.hex(); }

// The accept loop shared by both directions: register, run one pass under the
// mutex with the wait list held, and wait for a wake-up when the pass found nothing.
template <class T, class Poll>
asio::awaitable<Result<T, SessionError>> accept_loop(std::mutex& mutex, runtime::WaiterList& waiters,
                                                     const CloseReason& close_reason, Poll poll) {
  for (;;) {
    std::optional<Result<T, SessionError>> out;
    std::optional<runtime::WaiterList::Ticket> ticket;
    {
      auto hold = waiters.hold();
      std::unique_lock lock(mutex);
      ticket.emplace(waiters.enroll());
      out = poll();
      lock.unlock();
    }
    if (out) {
      // Let the other callers look again: there may be more than this one result.
      waiters.wake_all();
      if (!*out) co_return Err(close_reason.map(std::move(*out).error()));
      co_return std::move(*out);
    }
    auto wait = waiters.wait(*ticket);
    co_await std::move(wait);
  }
}

}  // namespace

void log_header_error(const WebTransportError& error, const char* direction) {
  const quic::ReadExactError* read = error.read();
  const bool closed = read && !read->finished_early() &&
                      (read->read.kind == quic::ReadError::Kind::Reset ||
                       read->read.kind == quic::ReadError::Kind::ConnectionLost);
  const std::string err = error.text();
  const std::string_view dir = direction;
  if (closed) {
    log::debug("stream closed before its header", log::field("err", err), log::field("direction", dir));
  } else {
    log::warn("failed to decode stream header", log::field("err", err), log::field("direction", dir));
  }
}

SessionAccept::SessionAccept(runtime::Executor executor, quic::QuicConnection conn, codec::VarInt session_id,
                             std::shared_ptr<CloseReason> close_reason)
    : executor_(std::move(executor)),
      conn_(std::move(conn)),
      session_id_(session_id),
      close_reason_(std::move(close_reason)) {}

asio::awaitable<Result<RecvStream, SessionError>> SessionAccept::accept_uni(std::shared_ptr<SessionAccept> self) {
  SessionAccept& s = *self;
  auto loop = accept_loop<RecvStream>(s.mutex_, s.uni_.waiters, *s.close_reason_, [&s] { return s.poll_accept_uni(); });
  co_return co_await std::move(loop);
}

asio::awaitable<Result<SessionAccept::BiPair, SessionError>> SessionAccept::accept_bi(
    std::shared_ptr<SessionAccept> self) {
  SessionAccept& s = *self;
  auto loop = accept_loop<BiPair>(s.mutex_, s.bi_.waiters, *s.close_reason_, [&s] { return s.poll_accept_bi(); });
  co_return co_await std::move(loop);
}

std::optional<Result<RecvStream, SessionError>> SessionAccept::poll_accept_uni() {
  for (;;) {
    if (uni_.failed) return Result<RecvStream, SessionError>(Err(SessionError::from_connection(*uni_.failed)));
    if (!uni_.pulling) start_pull_uni();
    if (uni_.finished.empty()) return std::nullopt;
    auto header = std::move(uni_.finished.front());
    uni_.finished.pop_front();
    if (!header) {
      log_header_error(header.error(), "unidirectional");
      continue;
    }
    const codec::StreamUni type(header->type);
    if (type == codec::StreamUni::QPACK_ENCODER) {
      qpack_encoder_.emplace(std::move(header->stream));
    } else if (type == codec::StreamUni::QPACK_DECODER) {
      qpack_decoder_.emplace(std::move(header->stream));
    } else if (type == codec::StreamUni::WEBTRANSPORT) {
      return Result<RecvStream, SessionError>(RecvStream(std::move(header->stream), close_reason_));
    } else {
      log::debug("ignoring unknown unidirectional stream", log::field("typ", hex_type(header->type)));
    }
  }
}

std::optional<Result<SessionAccept::BiPair, SessionError>> SessionAccept::poll_accept_bi() {
  for (;;) {
    if (bi_.failed) return Result<BiPair, SessionError>(Err(SessionError::from_connection(*bi_.failed)));
    if (!bi_.pulling) start_pull_bi();
    if (bi_.finished.empty()) return std::nullopt;
    auto header = std::move(bi_.finished.front());
    bi_.finished.pop_front();
    if (!header) {
      log_header_error(header.error(), "bidirectional");
      continue;
    }
    if (!*header) continue;  // not a WebTransport stream; logged by decode_bi
    auto& [send, recv] = **header;
    return Result<BiPair, SessionError>(
        BiPair(SendStream(std::move(send), close_reason_), RecvStream(std::move(recv), close_reason_)));
  }
}

void SessionAccept::start_pull_uni() {
  uni_.pulling = true;
  runtime::spawn(executor_, [self = shared_from_this()]() -> asio::awaitable<void> {
    quic::QuicConnection conn = self->conn_;
    auto pull = conn.accept_uni();
    auto stream = co_await std::move(pull);
    {
      std::lock_guard lock(self->mutex_);
      self->uni_.pulling = false;
      if (!stream) {
        self->uni_.failed = std::move(stream).error();
      } else {
        ++self->uni_.reading;
        runtime::spawn(self->executor_, [self, s = std::move(*stream)]() mutable -> asio::awaitable<void> {
          auto decode = decode_uni(std::move(s), self->session_id_);
          auto header = co_await std::move(decode);
          {
            std::lock_guard lock(self->mutex_);
            --self->uni_.reading;
            self->uni_.finished.push_back(std::move(header));
          }
          self->uni_.waiters.wake_all();
        });
      }
    }
    self->uni_.waiters.wake_all();
  });
}

void SessionAccept::start_pull_bi() {
  bi_.pulling = true;
  runtime::spawn(executor_, [self = shared_from_this()]() -> asio::awaitable<void> {
    quic::QuicConnection conn = self->conn_;
    auto pull = conn.accept_bi();
    auto pair = co_await std::move(pull);
    {
      std::lock_guard lock(self->mutex_);
      self->bi_.pulling = false;
      if (!pair) {
        self->bi_.failed = std::move(pair).error();
      } else {
        ++self->bi_.reading;
        runtime::spawn(self->executor_, [self, p = std::move(*pair)]() mutable -> asio::awaitable<void> {
          auto decode = decode_bi(std::move(p.first), std::move(p.second), self->session_id_);
          auto header = co_await std::move(decode);
          {
            std::lock_guard lock(self->mutex_);
            --self->bi_.reading;
            self->bi_.finished.push_back(std::move(header));
          }
          self->bi_.waiters.wake_all();
        });
      }
    }
    self->bi_.waiters.wake_all();
  });
}

asio::awaitable<Result<SessionAccept::UniHeader, WebTransportError>> SessionAccept::decode_uni(
    quic::QuicRecvStream stream, codec::VarInt session_id) {
  auto read_type = read_varint(stream);
  auto type = co_await std::move(read_type);
  if (!type) co_return Err(std::move(type).error());
  if (codec::StreamUni(*type) != codec::StreamUni::WEBTRANSPORT) co_return UniHeader{*type, std::move(stream)};
  auto read_id = read_varint(stream);
  auto id = co_await std::move(read_id);
  if (!id) co_return Err(std::move(id).error());
  if (*id != session_id) co_return Err(WebTransportError::unknown_session());
  co_return UniHeader{*type, std::move(stream)};
}

asio::awaitable<Result<SessionAccept::BiHeader, WebTransportError>> SessionAccept::decode_bi(
    quic::QuicSendStream send, quic::QuicRecvStream recv, codec::VarInt session_id) {
  auto read_type = read_varint(recv);
  auto type = co_await std::move(read_type);
  if (!type) co_return Err(std::move(type).error());
  if (codec::Frame(*type) != codec::Frame::WEBTRANSPORT) {
    log::debug("ignoring unknown bidirectional stream", log::field("typ", hex_type(*type)));
    co_return BiHeader{};
  }
  auto read_id = read_varint(recv);
  auto id = co_await std::move(read_id);
  if (!id) co_return Err(std::move(id).error());
  if (*id != session_id) co_return Err(WebTransportError::unknown_session());
  co_return BiHeader(std::in_place, std::move(send), std::move(recv));
}

}  // namespace wt::session::detail
