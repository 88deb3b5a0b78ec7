#include "session/recv_stream.h"

#include "codec/error.h"

namespace wt::session {

ReadError RecvStream::map_error(const quic::ReadError& e) const {
  using K = quic::ReadError::Kind;
  ReadError out = ReadError::closed_stream();
  switch (e.kind) {
    case K::Reset:
      if (auto code = codec::from_http3_code(e.code)) {
        out = ReadError::reset(*code);
      } else {
        // A QUIC stream code is a VarInt on the wire, so it always fits.
        out = ReadError::invalid_reset(codec::VarInt::from_u64(e.code).value_or(codec::VarInt::MAX));
      }
      break;
    case K::ConnectionLost:
      out = ReadError(SessionError::from_connection(e.lost.value_or(quic::ConnectionError{})));
      break;
    case K::ClosedStream: return ReadError::closed_stream();
    case K::IllegalOrderedRead: return ReadError::illegal_ordered_read();
    case K::ZeroRttRejected: invariant_violation("0-RTT not supported");
  }
  // A reset without a WebTransport code, or the connection's end, is reported
  // as the session's end once that is known.
  if (out.kind() == ReadError::Kind::SessionError || out.kind() == ReadError::Kind::InvalidReset) {
    if (auto recorded = close_reason_->get()) return ReadError(std::move(*recorded));
  }
  return out;
}

asio::awaitable<Result<std::optional<quic::Chunk>, ReadError>> RecvStream::read_chunk(std::size_t max, bool ordered) {
  // Built outside the co_await: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  auto read = stream_.read_chunk(max, ordered);
  auto r = co_await std::move(read);
  if (!r) co_return Err(map_error(r.error()));
  co_return std::move(*r);
}

Result<void, quic::ClosedStream> RecvStream::stop(std::uint32_t code) {
  return stream_.stop(codec::to_http3_code(code).value());
}

quic::RecvStreamStats RecvStream::stats() const {
  quic::RecvStreamStats s = stream_.stats();
  auto own = [this](std::uint64_t n) { return n > header_ ? n - header_ : 0; };
  return {own(s.bytes_received), own(s.bytes_read)};
}

}  // namespace wt::session
