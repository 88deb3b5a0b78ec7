#pragma once
// SessionAccept: the incoming side of a session. It takes the peer's streams
// from the QUIC connection, reads their headers side by side and hands each
// stream of this session to exactly one waiting accept call.
//
// Nothing accepts in the background: a pull from the connection is started
// only by an accept call that finds nothing ready, and each finished pull or
// header read wakes every waiter of its direction, whose next pass starts the
// next pull while someone still waits. A header read, once started, runs to
// its end on its own (it is a few bytes), and its result waits for the next pass.
//
// Threading: accept_* may be called from any task at once. The state is behind
// one blocking mutex, held for one non-blocking pass at a time and never across
// a wait; each direction has its own wait list.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "codec/varint.h"
#include "quic/quic_connection.h"
#include "runtime/runtime.h"
#include "runtime/waiter_list.h"
#include "session/error.h"
#include "session/recv_stream.h"
#include "session/send_stream.h"

namespace wt::session::detail {

class SessionAccept : public std::enable_shared_from_this<SessionAccept> {
 public:
  SessionAccept(runtime::Executor executor, quic::QuicConnection conn, codec::VarInt session_id,
                std::shared_ptr<CloseReason> close_reason);

  using BiPair = std::pair<SendStream, RecvStream>;

  // The next incoming stream of this session; errors have passed CloseReason::map.
  static asio::awaitable<Result<RecvStream, SessionError>> accept_uni(std::shared_ptr<SessionAccept> self);
  static asio::awaitable<Result<BiPair, SessionError>> accept_bi(std::shared_ptr<SessionAccept> self);

 private:
  // A finished unidirectional header read: the stream type and the stream, or why it failed.
  struct UniHeader {
    codec::VarInt type;
    quic::QuicRecvStream stream;
  };
  // A finished bidirectional header read: the pair, none when the stream was not
  // a WebTransport stream (already logged and released), or why it failed.
  using BiHeader = std::optional<std::pair<quic::QuicSendStream, quic::QuicRecvStream>>;

  // One direction's state; guarded by mutex_ except `waiters`.
  template <class Header>
  struct Side {
    bool pulling = false;                        // a pull from the connection is in flight
    std::optional<quic::ConnectionError> failed;  // the connection's error once a pull failed; final
    std::size_t reading = 0;                      // header reads in progress
    std::deque<Result<Header, WebTransportError>> finished;  // header reads done, oldest first
    runtime::WaiterList waiters;
  };

  // One pass: a stream or an error to return, or none when nothing is ready.
  // Called with mutex_ held; starts a pull when none is in flight.
  std::optional<Result<RecvStream, SessionError>> poll_accept_uni();
  std::optional<Result<BiPair, SessionError>> poll_accept_bi();

  void start_pull_uni();
  void start_pull_bi();

  static asio::awaitable<Result<UniHeader, WebTransportError>> decode_uni(quic::QuicRecvStream stream,
                                                                          codec::VarInt session_id);
  static asio::awaitable<Result<BiHeader, WebTransportError>> decode_bi(quic::QuicSendStream send,
                                                                        quic::QuicRecvStream recv,
                                                                        codec::VarInt session_id);

  const runtime::Executor executor_;
  quic::QuicConnection conn_;  // a copy of the session's connection; its pulls are the accept sources
  const codec::VarInt session_id_;
  const std::shared_ptr<CloseReason> close_reason_;

  std::mutex mutex_;
  // The peer's QPACK encoder and decoder streams (RFC 9204 section 4.2): held
  // open, never read, because closing them is a connection error.
  std::optional<quic::QuicRecvStream> qpack_encoder_;
  std::optional<quic::QuicRecvStream> qpack_decoder_;
  Side<UniHeader> uni_;
  Side<BiHeader> bi_;
};

// Logs a failed header read: debug "stream closed before its header" when the
// peer reset the stream or the connection went, warn "failed to decode stream
// header" for everything else.
void log_header_error(const WebTransportError& error, const char* direction);

}  // namespace wt::session::detail
