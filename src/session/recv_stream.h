#pragma once
// RecvStream: the receiving half of a session's stream (opened or accepted). It
// maps the peer's HTTP/3 reset codes back to WebTransport application codes
// (draft-ietf-webtrans-http3 section 4.4) and reports connection-level failures
// as the session's recorded close reason.
//
// Used by one task at a time; the shared CloseReason may be read from any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/result.h"
#include "quic/buffer.h"
#include "quic/error.h"
#include "quic/quic_stream.h"
#include "session/error.h"

namespace wt::session {

class RecvStream {
 public:
  // The stream header this layer read before handing the stream over is not the application's:
  // stats() counts from where the stream stands now.
  RecvStream(quic::QuicRecvStream stream, std::shared_ptr<CloseReason> close_reason)
      : stream_(std::move(stream)), close_reason_(std::move(close_reason)), header_(stream_.stats().bytes_read) {}

  std::uint64_t id() const { return stream_.id(); }
  // The connection's strand: a task on it runs this stream's operations without
  // a hand-off to another thread.
  asio::any_io_executor executor() const { return stream_.executor(); }

  // The next chunk of at most `max` bytes, none at the clean end of the stream.
  asio::awaitable<Result<std::optional<quic::Chunk>, ReadError>> read_chunk(std::size_t max, bool ordered = true);
  // STOP_SENDING with to_http3_code(code). Fails with the QUIC layer's own
  // closed-stream error ("closed stream") once stopped or read to the end.
  Result<void, quic::ClosedStream> stop(std::uint32_t code);

  // Any thread, without waiting: the application's bytes received and read.
  quic::RecvStreamStats stats() const;

  // The QUIC read error as this stream reports it.
  ReadError map_error(const quic::ReadError& e) const;

 private:
  quic::QuicRecvStream stream_;
  std::shared_ptr<CloseReason> close_reason_;
  std::uint64_t header_;  // stream bytes before the application's
};

}  // namespace wt::session
