/*
 * Runs writes, finish, reset and priority on a QUIC send stream and translates what comes back for
 * the application. Outgoing 32-bit codes become HTTP/3 codes before they reach QUIC, and write
 * failures go through map_error, which prefers the session's recorded close reason where the QUIC
 * error says little. The synchronous calls reduce a QUIC failure to ClosedStream, while stopped()
 * maps its own connection errors.
 */
#include "session/send_stream.h"

#include "codec/error.h"

namespace wt::session {

WriteError SendStream::map_error(const quic::WriteError& e) const {
  using K = quic::WriteError::Kind;
  // Only a starting value: the two cases that break out of the switch, Stopped and ConnectionLost,
  // both assign it.
  WriteError out = WriteError::closed_stream();
  switch (e.kind) {
    case K::Stopped:
      if (auto code = codec::from_http3_code(e.code)) {
        out = WriteError::stopped(*code);
      } else {
        // A QUIC stream code is a VarInt on the wire, so it always fits.
        out = WriteError::invalid_stopped(codec::VarInt::from_u64(e.code).value_or(codec::VarInt::MAX));
      }
      break;
    case K::ConnectionLost:
      out = WriteError(SessionError::from_connection(e.lost.value_or(quic::ConnectionError{})));
      break;
    // Returns past the lookup below, so finishing or resetting locally is still reported as a
    // closed stream after the session has ended.
    case K::ClosedStream: return WriteError::closed_stream();
    case K::ZeroRttRejected: invariant_violation("0-RTT not supported");
  }
  // A stop without a WebTransport code, or the connection's end, is reported as
  // the session's end once that is known.
  if (out.kind() == WriteError::Kind::SessionError || out.kind() == WriteError::Kind::InvalidStopped) {
    if (auto recorded = close_reason_->get()) return WriteError(std::move(*recorded));
  }
  return out;
}

asio::awaitable<Result<void, WriteError>> SendStream::write_all(quic::SharedBytes bytes) {
  // The operation is built outside the co_await: g++ 12 may destroy
  // temporaries of a co_await expression twice.
  auto write = stream_.write_all(std::move(bytes));
  auto written = co_await std::move(write);
  if (!written) co_return Err(map_error(written.error()));
  co_return Result<void, WriteError>{};
}

asio::awaitable<Result<bool, WriteError>> SendStream::write_within_credit(quic::SharedBytes bytes) {
  auto write = stream_.write_within_credit(std::move(bytes));
  auto written = co_await std::move(write);
  if (!written) co_return Err(map_error(written.error()));
  // False is a success value here: credit was short and nothing was written, so it must not be
  // treated as a failed stream.
  co_return *written;
}

Result<void, ClosedStream> SendStream::finish() {
  if (!stream_.finish()) return Err(ClosedStream{});
  return {};
}

Result<void, ClosedStream> SendStream::reset(std::uint32_t code) {
  if (!stream_.reset(codec::to_http3_code(code).value())) return Err(ClosedStream{});
  return {};
}

Result<void, ClosedStream> SendStream::set_priority(std::int32_t priority) {
  if (!stream_.set_priority(priority)) return Err(ClosedStream{});
  return {};
}

asio::awaitable<Result<std::optional<std::uint32_t>, SessionError>> SendStream::stopped() {
  using Out = Result<std::optional<std::uint32_t>, SessionError>;
  auto wait = stream_.stopped();
  auto r = co_await std::move(wait);
  if (!r) {
    if (r.error().kind == quic::StoppedError::Kind::ZeroRttRejected) invariant_violation("0-RTT not supported");
    co_return Err(close_reason_->map(SessionError::from_connection(r.error().lost.value_or(quic::ConnectionError{}))));
  }
  if (!*r) co_return Out(std::optional<std::uint32_t>{});
  // A code outside the WebTransport block converts to none, so the caller cannot tell it from a
  // stream that was finished and acknowledged.
  co_return Out(codec::from_http3_code(**r));
}

quic::SendStreamStats SendStream::stats() const {
  quic::SendStreamStats s = stream_.stats();
  // Sent and acknowledged counts can still lag behind the header that was written, and the
  // unsigned subtraction would then wrap. With a header of 3 bytes, a count of 2 gives 0 and a
  // count of 10 gives 7.
  auto own = [this](std::uint64_t n) { return n > header_ ? n - header_ : 0; };
  return {own(s.bytes_written), own(s.bytes_sent), own(s.bytes_acknowledged)};
}

}  // namespace wt::session
