#pragma once
// The headers that open a session's streams (draft-ietf-webtrans-http3
// section 4): a unidirectional stream starts with the stream type 0x54 and the
// session ID, a bidirectional one with the signal 0x41 and the session ID.
#include <cstdint>

#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "base/result.h"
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

// Reads one VarInt off `stream`: one byte, whose two high bits give the length,
// then the rest. A failed read (the stream ended early, or any read error) is
// WebTransportError ReadError carrying the QUIC error.
asio::awaitable<Result<codec::VarInt, WebTransportError>> read_varint(quic::QuicRecvStream& stream);

}  // namespace wt::session
