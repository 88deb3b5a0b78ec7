#pragma once
// The state every handle of a session shares.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/bytes.h"
#include "codec/qpack.h"
#include "codec/varint.h"
#include "quic/quic_connection.h"
#include "quic/quic_stream.h"
#include "runtime/runtime.h"
#include "session/accept.h"
#include "session/drain.h"
#include "session/error.h"
#include "session/handshake.h"

namespace wt::session::detail {

struct SessionState {
  SessionState(runtime::Executor ex, quic::QuicConnection c, ControlStreams control)
      : executor(std::move(ex)),
        conn(std::move(c)),
        settings(std::make_shared<const ControlStreams>(std::move(control))) {}

  runtime::Executor executor;  // where the session's own tasks run
  quic::QuicConnection conn;
  codec::VarInt session_id;    // the CONNECT stream's ID
  // Built once, written unchanged on every stream opened / put before every datagram.
  std::shared_ptr<const Bytes> header_uni;
  std::shared_ptr<const Bytes> header_bi;
  Bytes header_datagram;
  // The CONNECT send stream until close() takes it; the mutex is held only to take it.
  std::mutex connect_mutex;
  std::optional<quic::QuicSendStream> connect;
  std::shared_ptr<CloseReason> close_reason;
  std::shared_ptr<SessionAccept> accept;
  // Held so that both HTTP/3 control streams stay open for the session's life;
  // the receive loop holds them too, until the connection ends.
  std::shared_ptr<const ControlStreams> settings;
  // The CONNECT response's field lines, as received (client) or sent (server).
  codec::FieldLines response_fields;
  // The peer asked to drain (its WT_DRAIN_SESSION capsule or GOAWAY).
  std::shared_ptr<DrainSignal> drain = std::make_shared<DrainSignal>();
  std::atomic<bool> drain_sent{false};  // drain() asked the peer once
};

// Session::close and Session::drain, on the shared state (also reached by SessionRef).
void close_session(SessionState& s, std::uint32_t code, ByteView reason);
void drain_session(SessionState& s);

}  // namespace wt::session::detail
