#pragma once
// SendStream: the sending half of a session's stream (opened or accepted). It
// carries WebTransport application codes (32-bit) to the HTTP/3 error codes that
// QUIC sees (draft-ietf-webtrans-http3 section 4.4) and reports connection-level
// failures as the session's recorded close reason.
//
// Used by one task at a time; the shared CloseReason may be read from any thread.
#include <cstdint>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "quic/buffer.h"
#include "quic/quic_stream.h"
#include "session/error.h"

namespace wt::session {

class SendStream {
 public:
  // The stream header this layer wrote before handing the stream over is not the application's:
  // stats() counts from where the stream stands now.
  SendStream(quic::QuicSendStream stream, std::shared_ptr<CloseReason> close_reason)
      : stream_(std::move(stream)),
        close_reason_(std::move(close_reason)),
        header_(stream_.stats().bytes_written) {}

  std::uint64_t id() const { return stream_.id(); }
  // The connection's strand.
  asio::any_io_executor executor() const { return stream_.executor(); }

  // Writes all bytes (kept alive through `bytes.owner` until acknowledged).
  asio::awaitable<Result<void, WriteError>> write_all(quic::SharedBytes bytes);
  asio::awaitable<Result<void, WriteError>> write_all(Bytes bytes) {
    return write_all(quic::SharedBytes::from(std::move(bytes)));
  }
  // Writes all bytes only if the peer's flow-control credit covers them now: false, with
  // nothing written, otherwise (QuicSendStream::write_within_credit).
  asio::awaitable<Result<bool, WriteError>> write_within_credit(quic::SharedBytes bytes);
  // Any thread: false when a write is known to fail now (see QuicSendStream).
  bool write_may_succeed() const { return stream_.write_may_succeed(); }
  // Ends the stream; ClosedStream once finished or reset.
  Result<void, ClosedStream> finish();
  // RESET_STREAM with to_http3_code(code); ClosedStream once finished or reset.
  Result<void, ClosedStream> reset(std::uint32_t code);
  // Larger is sent first; default 0. ClosedStream once finished or reset.
  Result<void, ClosedStream> set_priority(std::int32_t priority);
  // Until the peer stops the stream (its WebTransport code; none for a code
  // outside the block) or the stream is finished and acknowledged (none).
  asio::awaitable<Result<std::optional<std::uint32_t>, SessionError>> stopped();

  // Any thread, without waiting: the application's bytes written, sent and acknowledged.
  quic::SendStreamStats stats() const;

  // The QUIC write error as this stream reports it.
  WriteError map_error(const quic::WriteError& e) const;

 private:
  quic::QuicSendStream stream_;
  std::shared_ptr<CloseReason> close_reason_;
  std::uint64_t header_;  // stream bytes before the application's
};

}  // namespace wt::session
