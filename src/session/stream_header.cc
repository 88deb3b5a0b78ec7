/*
 * Builds the byte prefixes that tie a stream or a datagram to its session, each in a fresh buffer.
 */
#include "session/stream_header.h"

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
  // Session ID 8 gives 2; a VarInt divided by four still fits a VarInt.
  codec::VarInt::from_u64(session_id.value() / 4).value_or(codec::VarInt{}).encode(out);
  return out;
}

}  // namespace wt::session
