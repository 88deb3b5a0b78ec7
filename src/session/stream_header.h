#pragma once
// The headers that open a session's streams (draft-ietf-webtrans-http3
// section 4): a unidirectional stream starts with the stream type 0x54 and the
// session ID, a bidirectional one with the signal 0x41 and the session ID.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "codec/stream_io.h"
#include "codec/varint.h"
#include "quic/quic_stream.h"
#include "session/error.h"

namespace wt::session {

// 0x54 then `session_id`, both as VarInts.
Bytes uni_stream_header(codec::VarInt session_id);
// 0x41 then `session_id`, both as VarInts.
Bytes bi_stream_header(codec::VarInt session_id);
// The prefix of every datagram: the Quarter Stream ID (RFC 9297 section 2.1),
// the session ID divided by four, as a VarInt. Every standard peer expects this
// form; for the session on stream 0 it is the single byte 0x00.
Bytes datagram_prefix(codec::VarInt session_id);

// Reads one VarInt off `stream` (a QuicRecvStream, or an in-memory stream in
// tests): one byte, whose two high bits give the length, then the rest. A failed
// read (the stream ended early, or any read error) is WebTransportError
// ReadError carrying the QUIC error.
template <codec::RecvStream S>
asio::awaitable<Result<codec::VarInt, WebTransportError>> read_varint(S& stream) {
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
