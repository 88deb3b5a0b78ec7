#include "session/accept.h"

#include <deque>
#include <mutex>
#include <optional>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "codec/frame.h"
#include "codec/stream.h"
#include "log/log.h"
#include "runtime/waiter_list.h"
#include "session/cancellation.h"
#include "session/gate.h"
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

// One direction's state; guarded by the Core's mutex except `gate`, `waiters`
// and the two fields of the pull in flight, which live on the gate's strand.
template <class Header>
struct Side {
  explicit Side(const runtime::Executor& executor) : gate(Gate::create(executor)) {}
  const std::shared_ptr<Gate> gate;             // the direction's pulls and header reads run through it
  bool pulling = false;                         // a pull from the connection is in flight
  // On the gate's strand only: the pull is suspended in the connection's accept,
  // and the signal that cancels it.
  bool pull_waiting = false;
  std::shared_ptr<asio::cancellation_signal> pull_cancel;
  std::optional<quic::ConnectionError> failed;  // the connection's error once a pull failed; final
  std::deque<Result<Header, WebTransportError>> finished;  // header reads done, oldest first
  runtime::WaiterList waiters;
};

// The accept loop shared by both directions: keep the direction's gate open,
// register, run one pass under the mutex with the wait list held, and wait for
// a wake-up when the pass found nothing. A cancelled call takes no stream: it
// looks at its cancellation before each pass (and before the wait that follows
// it, the pass never suspending).
template <class T, class Poll, class LastLeft>
asio::awaitable<Result<T, SessionError>> accept_loop(const std::shared_ptr<Gate>& gate, std::mutex& mutex,
                                                     runtime::WaiterList& waiters, const CloseReason& close_reason,
                                                     Poll poll, LastLeft last_left) {
  // Open while this call lives (also when it is cancelled or destroyed); the
  // last waiter to leave calls `last_left`.
  struct Waiting {
    const std::shared_ptr<Gate>& gate;
    LastLeft& last_left;
    ~Waiting() {
      if (gate->close()) last_left();
    }
  };
  gate->open();
  Waiting waiting{gate, last_left};
  for (;;) {
    if (cancel_requested(co_await asio::this_coro::cancellation_state)) co_return Err(cancelled_error(close_reason));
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
    auto wait = waiters.async_wait(*ticket, asio::experimental::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(wait);
    if (ec) co_return Err(cancelled_error(close_reason));
  }
}

asio::awaitable<Result<UniHeader, WebTransportError>> decode_uni(quic::QuicRecvStream stream,
                                                                codec::VarInt session_id) {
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

asio::awaitable<Result<BiHeader, WebTransportError>> decode_bi(
    std::pair<quic::QuicSendStream, quic::QuicRecvStream> pair, codec::VarInt session_id) {
  auto read_type = read_varint(pair.second);
  auto type = co_await std::move(read_type);
  if (!type) co_return Err(std::move(type).error());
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

// One pull from the connection: its result, or none when it was cancelled
// before a stream came (the connection keeps the stream for the next pull).
// Runs on the direction's gate, so `waiting` is touched on its strand only.
template <class R, class Pull>
asio::awaitable<std::optional<R>> pull_once(bool& waiting, Pull pull) {
  waiting = true;
  auto op = pull();
  auto r = co_await std::move(op);
  waiting = false;
  if (!r && cancel_requested(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
  co_return std::move(r);
}

}  // namespace

struct SessionAccept::Core : std::enable_shared_from_this<SessionAccept::Core> {
  Core(const runtime::Executor& executor, quic::QuicConnection c, codec::VarInt id, std::shared_ptr<CloseReason> reason)
      : conn(std::move(c)), session_id(id), close_reason(std::move(reason)), uni(executor), bi(executor) {}

  // One pass: a stream or an error to return, or none when nothing is ready.
  // Called with `mutex` held; starts a pull when none is in flight.
  std::optional<Result<RecvStream, SessionError>> poll_accept_uni();
  std::optional<Result<BiPair, SessionError>> poll_accept_bi();

  // Under `mutex`: a pull on the direction's gate; its stream's header is read
  // with `decode` on the same gate (read_header).
  void start_pull_uni();
  void start_pull_bi();
  template <class Header, class R, class Pull, class Decode>
  void start_pull(Side<Header>& side, Pull pull, Decode decode);
  // A header read in a task of its own on the direction's gate; its result
  // waits in `finished` for the next pass.
  template <class Header, class Stream, class Decode>
  void read_header(Side<Header>& side, Stream stream, Decode decode);

  // Nobody waits in `side` any more, or nobody can: a pull suspended in the
  // connection is cancelled, so that no stream is taken from it meanwhile.
  template <class Header>
  void cancel_pull(Side<Header>& side, bool for_good);

  quic::QuicConnection conn;  // a copy of the session's connection; its pulls are the accept sources
  const codec::VarInt session_id;
  const std::shared_ptr<CloseReason> close_reason;

  std::mutex mutex;
  // The peer's QPACK encoder and decoder streams (RFC 9204 section 4.2): held
  // open, never read, because closing them is a connection error.
  std::optional<quic::QuicRecvStream> qpack_encoder;
  std::optional<quic::QuicRecvStream> qpack_decoder;
  Side<UniHeader> uni;
  Side<BiHeader> bi;
};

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
    : core_(std::make_shared<Core>(executor, std::move(conn), session_id, std::move(close_reason))) {}

SessionAccept::~SessionAccept() {
  core_->uni.gate->drain();
  core_->bi.gate->drain();
  core_->cancel_pull(core_->uni, true);
  core_->cancel_pull(core_->bi, true);
}

asio::awaitable<Result<RecvStream, SessionError>> SessionAccept::accept_uni(std::shared_ptr<SessionAccept> self) {
  Core& c = *self->core_;
  auto loop = accept_loop<RecvStream>(
      c.uni.gate, c.mutex, c.uni.waiters, *c.close_reason, [&c] { return c.poll_accept_uni(); },
      [&c] { c.cancel_pull(c.uni, false); });
  co_return co_await std::move(loop);
}

asio::awaitable<Result<SessionAccept::BiPair, SessionError>> SessionAccept::accept_bi(
    std::shared_ptr<SessionAccept> self) {
  Core& c = *self->core_;
  auto loop = accept_loop<BiPair>(
      c.bi.gate, c.mutex, c.bi.waiters, *c.close_reason, [&c] { return c.poll_accept_bi(); },
      [&c] { c.cancel_pull(c.bi, false); });
  co_return co_await std::move(loop);
}

std::optional<Result<RecvStream, SessionError>> SessionAccept::Core::poll_accept_uni() {
  for (;;) {
    if (uni.failed) return Result<RecvStream, SessionError>(Err(SessionError::from_connection(*uni.failed)));
    if (!uni.pulling) start_pull_uni();
    if (uni.finished.empty()) return std::nullopt;
    auto header = std::move(uni.finished.front());
    uni.finished.pop_front();
    if (!header) {
      log_header_error(header.error(), "unidirectional");
      continue;
    }
    const codec::StreamUni type(header->type);
    if (type == codec::StreamUni::QPACK_ENCODER) {
      qpack_encoder.emplace(std::move(header->stream));
    } else if (type == codec::StreamUni::QPACK_DECODER) {
      qpack_decoder.emplace(std::move(header->stream));
    } else if (type == codec::StreamUni::WEBTRANSPORT) {
      return Result<RecvStream, SessionError>(RecvStream(std::move(header->stream), close_reason));
    } else {
      log::debug("ignoring unknown unidirectional stream", log::field("typ", hex_type(header->type)));
    }
  }
}

std::optional<Result<SessionAccept::BiPair, SessionError>> SessionAccept::Core::poll_accept_bi() {
  for (;;) {
    if (bi.failed) return Result<BiPair, SessionError>(Err(SessionError::from_connection(*bi.failed)));
    if (!bi.pulling) start_pull_bi();
    if (bi.finished.empty()) return std::nullopt;
    auto header = std::move(bi.finished.front());
    bi.finished.pop_front();
    if (!header) {
      log_header_error(header.error(), "bidirectional");
      continue;
    }
    if (!*header) continue;  // not a WebTransport stream; logged by decode_bi
    auto& [send, recv] = **header;
    return Result<BiPair, SessionError>(
        BiPair(SendStream(std::move(send), close_reason), RecvStream(std::move(recv), close_reason)));
  }
}

template <class Header, class R, class Pull, class Decode>
void SessionAccept::Core::start_pull(Side<Header>& side, Pull pull, Decode decode) {
  side.pulling = true;
  // Started on the strand, where the signal is used: Asio's cancellation slots
  // are not safe to use from two threads at once.
  asio::post(side.gate->strand(), [self = shared_from_this(), &side, pull, decode] {
    auto signal = std::make_shared<asio::cancellation_signal>();
    side.pull_cancel = signal;
    auto once = pull_once<R>(side.pull_waiting, [self, pull] { return pull(self->conn); });
    asio::co_spawn(side.gate->executor(), std::move(once),
                   asio::bind_cancellation_slot(
                       signal->slot(), [self, &side, signal, decode](std::exception_ptr, std::optional<R> r) {
                         {
                           std::lock_guard lock(self->mutex);
                           side.pulling = false;
                           if (r && *r) {
                             self->read_header(side, std::move(**r), decode);
                           } else if (r) {
                             side.failed = std::move(*r).error();
                           }  // else cancelled: the next pass pulls again
                         }
                         side.waiters.wake_all();
                       }));
  });
}

template <class Header>
void SessionAccept::Core::cancel_pull(Side<Header>& side, bool for_good) {
  asio::post(side.gate->strand(), [self = shared_from_this(), &side, for_good] {
    if ((for_good || !side.gate->is_open()) && side.pull_waiting) {
      side.pull_cancel->emit(asio::cancellation_type::terminal);
    }
  });
}

template <class Header, class Stream, class Decode>
void SessionAccept::Core::read_header(Side<Header>& side, Stream stream, Decode decode) {
  runtime::spawn(runtime::Executor(side.gate->executor()),
                 [self = shared_from_this(), &side, s = std::move(stream), decode]() mutable -> asio::awaitable<void> {
                   auto read = decode(std::move(s), self->session_id);
                   auto header = co_await std::move(read);
                   {
                     std::lock_guard lock(self->mutex);
                     side.finished.push_back(std::move(header));
                   }
                   side.waiters.wake_all();
                 });
}

void SessionAccept::Core::start_pull_uni() {
  using R = Result<quic::QuicRecvStream, quic::ConnectionError>;
  start_pull<UniHeader, R>(uni, [](quic::QuicConnection& conn) { return conn.accept_uni(); }, decode_uni);
}

void SessionAccept::Core::start_pull_bi() {
  using R = Result<std::pair<quic::QuicSendStream, quic::QuicRecvStream>, quic::ConnectionError>;
  start_pull<BiHeader, R>(bi, [](quic::QuicConnection& conn) { return conn.accept_bi(); }, decode_bi);
}

}  // namespace wt::session::detail
