/*
 * Hands the peer's streams of one WebTransport session to accept calls. Each direction has a queue
 * that pulls streams from the connection and runs a decoder on each one's header; an accept call
 * makes passes over the finished headers until one yields a stream or the connection has failed.
 * Streams with bad headers or unknown types are logged and dropped inside the pass, so the caller
 * doesn't see them. The session's close reason maps the errors returned and is shared with each
 * stream handed out.
 */
#include "session/accept.h"

#include <optional>

#include "codec/frame.h"
#include "codec/stream.h"
#include "log/log.h"
#include "runtime/gated_queue.h"
#include "session/cancellation.h"
#include "session/stream_header.h"

namespace wt::session::detail {

namespace {

std::string hex_type(codec::VarInt type) { return "0x" + type.hex(); }

// A finished unidirectional header read: the stream type and the stream.
struct UniHeader {
  codec::VarInt type;
  quic::QuicRecvStream stream;
};
// A finished bidirectional header read: the pair, or none when the stream was not
// a WebTransport stream (already logged and released).
using BiHeader = std::optional<std::pair<quic::QuicSendStream, quic::QuicRecvStream>>;

asio::awaitable<Result<UniHeader, WebTransportError>> decode_uni(quic::QuicRecvStream stream,
                                                                codec::VarInt session_id) {
  auto read_type = read_varint(stream);
  auto type = co_await std::move(read_type);
  if (!type) co_return Err(std::move(type).error());
  // Only a WebTransport stream carries a session ID after its type, so reading must stop here for
  // others: a further read would eat bytes of their own protocol. The type travels with the stream
  // because poll_accept_uni decides what to do with it.
  if (codec::StreamUni(*type) != codec::StreamUni::WEBTRANSPORT) co_return UniHeader{*type, std::move(stream)};
  auto read_id = read_varint(stream);
  auto id = co_await std::move(read_id);
  if (!id) co_return Err(std::move(id).error());
  // A foreign session ID is an error of this stream alone: the pass logs it and looks for the next
  // one.
  if (*id != session_id) co_return Err(WebTransportError::unknown_session());
  co_return UniHeader{*type, std::move(stream)};
}

asio::awaitable<Result<BiHeader, WebTransportError>> decode_bi(
    std::pair<quic::QuicSendStream, quic::QuicRecvStream> pair, codec::VarInt session_id) {
  auto read_type = read_varint(pair.second);
  auto type = co_await std::move(read_type);
  if (!type) co_return Err(std::move(type).error());
  // On a bidirectional stream the first integer is compared as a frame type, not as a
  // unidirectional stream type. The empty success returned below keeps the pass from logging a
  // header error for a stream that is merely not ours.
  if (codec::Frame(*type) != codec::Frame::WEBTRANSPORT) {
    log::debug("ignoring unknown bidirectional stream", log::field("typ", hex_type(*type)));
    co_return BiHeader{};
  }
  auto read_id = read_varint(pair.second);
  auto id = co_await std::move(read_id);
  if (!id) co_return Err(std::move(id).error());
  if (*id != session_id) co_return Err(WebTransportError::unknown_session());
  co_return BiHeader(std::move(pair));
}

using UniQueue = runtime::GatedQueue<quic::QuicRecvStream, Result<UniHeader, WebTransportError>, quic::ConnectionError>;
using BiQueue = runtime::GatedQueue<std::pair<quic::QuicSendStream, quic::QuicRecvStream>,
                                    Result<BiHeader, WebTransportError>, quic::ConnectionError>;

// What an accept call ends with: its stream, or the error (mapped), or the
// cancelled error when the call was cancelled.
template <class T>
Result<T, SessionError> finish_accept(std::optional<Result<T, SessionError>> out, const CloseReason& close_reason) {
  // No result at all means the wait was cancelled. cancelled_error has already applied the close
  // reason, so only the other branch maps its error here.
  if (!out) return Err(cancelled_error(close_reason));
  if (!*out) return Err(close_reason.map(std::move(*out).error()));
  return std::move(*out);
}

// The peer's QPACK encoder and decoder streams (RFC 9204 section 4.2): held
// open, never read, because closing them is a connection error.
struct QpackStreams {
  std::optional<quic::QuicRecvStream> encoder;
  std::optional<quic::QuicRecvStream> decoder;
};

}  // namespace

struct SessionAccept::Core {
  // The closures capture copies and never `this`, because drained pulls and header reads may still
  // run after this Core is gone.
  Core(const runtime::Executor& executor, quic::QuicConnection conn, codec::VarInt session_id,
       std::shared_ptr<CloseReason> reason)
      : close_reason(std::move(reason)),
        // The header reads keep the QPACK streams too: they stay open while a read still runs.
        uni(UniQueue::create(
            executor, runtime::OnDrain::Finish, [conn]() mutable { return conn.accept_uni(); },
            [session_id, held = qpack](quic::QuicRecvStream stream) {
              return decode_uni(std::move(stream), session_id);
            })),
        bi(BiQueue::create(
            executor, runtime::OnDrain::Finish, [conn]() mutable { return conn.accept_bi(); },
            [session_id](std::pair<quic::QuicSendStream, quic::QuicRecvStream> pair) {
              return decode_bi(std::move(pair), session_id);
            })) {}

  // One pass: a stream or an error to return, or none when nothing is ready.
  // Starts a pull when none is in flight.
  std::optional<Result<RecvStream, SessionError>> poll_accept_uni(UniQueue::Pass& pass);
  std::optional<Result<BiPair, SessionError>> poll_accept_bi(BiQueue::Pass& pass);

  const std::shared_ptr<CloseReason> close_reason;
  // Guarded by the unidirectional queue's mutex (its passes keep them).
  const std::shared_ptr<QpackStreams> qpack = std::make_shared<QpackStreams>();
  // Must stay declared below qpack: members are initialized in declaration order, and the
  // constructor copies qpack into this queue's decoder closure.
  const std::shared_ptr<UniQueue> uni;  // each holds a copy of the session's connection, whose pulls it makes
  const std::shared_ptr<BiQueue> bi;
};

void log_header_error(const WebTransportError& error, const char* direction) {
  const quic::ReadExactError* read = error.read();
  // A stream that ends before its header is complete is not counted as closed and gets the
  // warning, as does an error that holds no read error. Only a reset or a lost connection, both
  // ordinary when a peer goes away, is logged at debug level.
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
    : core_(std::make_unique<Core>(executor, std::move(conn), session_id, std::move(close_reason))) {}

SessionAccept::~SessionAccept() {
  // Paused work advances only while an accept call waits, and none can be left here, since each
  // holds a shared pointer to this object. Without draining, pulls and header reads would stay
  // paused with their streams.
  core_->uni->drain();
  core_->bi->drain();
}

asio::awaitable<Result<RecvStream, SessionError>> SessionAccept::accept_uni(std::shared_ptr<SessionAccept> self) {
  // `self` lives in the coroutine frame and keeps Core alive across the wait; this reference and
  // the closure below depend on it.
  Core& c = *self->core_;
  // The closure runs under the queue's mutex, so the poll must not block or suspend. When it
  // returns nullopt, the call goes on waiting for a wake-up.
  auto next = c.uni->next<Result<RecvStream, SessionError>>(
      [&c](UniQueue::Pass& pass) { return c.poll_accept_uni(pass); });
  co_return finish_accept(co_await std::move(next), *c.close_reason);
}

asio::awaitable<Result<SessionAccept::BiPair, SessionError>> SessionAccept::accept_bi(
    std::shared_ptr<SessionAccept> self) {
  Core& c = *self->core_;
  auto next = c.bi->next<Result<BiPair, SessionError>>([&c](BiQueue::Pass& pass) { return c.poll_accept_bi(pass); });
  co_return finish_accept(co_await std::move(next), *c.close_reason);
}

std::optional<Result<RecvStream, SessionError>> SessionAccept::Core::poll_accept_uni(UniQueue::Pass& pass) {
  for (;;) {
    // Checked on each turn before taking a header, so a reported connection failure wins over a
    // header that may be ready.
    if (const auto* failed = pass.failed()) {
      return std::make_optional<Result<RecvStream, SessionError>>(Err(SessionError::from_connection(*failed)));
    }
    // Pulling comes before taking, so the next stream is already being fetched when this pass
    // returns with one, and a pass that finds nothing has a pull in flight to wake it.
    pass.pull();
    auto header = pass.take();
    if (!header) return std::nullopt;
    if (!*header) {
      log_header_error(header->error(), "unidirectional");
      // One broken stream must not fail the accept call, so the loop tries the next finished
      // header.
      continue;
    }
    const codec::StreamUni type((*header)->type);
    // Moving the stream into qpack is what keeps it open: left in `header`, it would be released
    // at the end of this turn, as happens to unknown types below. The loop then goes on, since the
    // caller gets nothing from a QPACK stream.
    if (type == codec::StreamUni::QPACK_ENCODER) {
      qpack->encoder.emplace(std::move((*header)->stream));
    } else if (type == codec::StreamUni::QPACK_DECODER) {
      qpack->decoder.emplace(std::move((*header)->stream));
    } else if (type == codec::StreamUni::WEBTRANSPORT) {
      // Type and session ID have been consumed by decode_uni, so the caller's first read starts at
      // the application's data.
      RecvStream stream(std::move((*header)->stream), close_reason);
      return std::make_optional<Result<RecvStream, SessionError>>(std::move(stream));
    } else {
      log::debug("ignoring unknown unidirectional stream", log::field("typ", hex_type((*header)->type)));
    }
  }
}

std::optional<Result<SessionAccept::BiPair, SessionError>> SessionAccept::Core::poll_accept_bi(BiQueue::Pass& pass) {
  for (;;) {
    if (const auto* failed = pass.failed()) {
      return std::make_optional<Result<BiPair, SessionError>>(Err(SessionError::from_connection(*failed)));
    }
    pass.pull();
    auto header = pass.take();
    if (!header) return std::nullopt;
    if (!*header) {
      log_header_error(header->error(), "bidirectional");
      continue;
    }
    if (!**header) continue;  // not a WebTransport stream; logged by decode_bi
    // Three layers are unwrapped: the optional from take (was anything finished), the Result (did
    // the header decode) and BiHeader (was it a WebTransport stream). The checks above must keep
    // this order, as each dereferences the layer before it. The bindings refer into `header`, so
    // both halves are moved out before it ends.
    auto& [send, recv] = ***header;
    return std::make_optional<Result<BiPair, SessionError>>(
        BiPair(SendStream(std::move(send), close_reason), RecvStream(std::move(recv), close_reason)));
  }
}

}  // namespace wt::session::detail
