#include "session/stream_header.h"

#include <span>

#include "codec/frame.h"
#include "codec/stream.h"

namespace wt::session {

Bytes uni_stream_header(codec::VarInt session_id) {
  Bytes out;
  codec::StreamUni::WEBTRANSPORT.encode(out);
  session_id.encode(out);
  return out;
}

Bytes bi_stream_header(codec::VarInt session_id) {
  Bytes out;
  codec::Frame::WEBTRANSPORT.encode(out);
  session_id.encode(out);
  return out;
}

Bytes datagram_prefix(codec::VarInt session_id) {
  Bytes out;
  codec::VarInt::from_u64(session_id.value() / 4).value_or(codec::VarInt{}).encode(out);
  return out;
}

asio::awaitable<Result<codec::VarInt, WebTransportError>> read_varint(quic::QuicRecvStream& stream) {
  std::uint8_t bytes[8] = {};
  auto first = stream.read_exact(std::span<std::uint8_t>(bytes, 1));
  auto got = co_await std::move(first);
  if (!got) co_return Err(WebTransportError::read_error(std::move(got).error()));
  const std::size_t length = std::size_t{1} << (bytes[0] >> 6);
  if (length > 1) {
    auto rest = stream.read_exact(std::span<std::uint8_t>(bytes + 1, length - 1));
    auto more = co_await std::move(rest);
    if (!more) co_return Err(WebTransportError::read_error(std::move(more).error()));
  }
  Cursor cursor(ByteView(bytes, length));
  auto value = codec::VarInt::decode(cursor);
  // Every length-prefixed form decodes once all its bytes are there.
  co_return value.value_or(codec::VarInt{});
}

}  // namespace wt::session
