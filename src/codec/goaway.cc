/*
 * Encoding writes a whole frame, while decoding expects type and length already stripped.
 */
#include "codec/goaway.h"

#include "codec/frame.h"

namespace wt::codec {

void GoAway::encode(Bytes& out) const {
  Frame::GOAWAY.encode(out);
  // At most 8 bytes, so this conversion cannot fail.
  VarInt::from_u64(id.size()).value().encode(out);
  id.encode(out);
}

std::optional<GoAway> GoAway::decode(ByteView payload) {
  Cursor cursor(payload);
  auto id = VarInt::decode(cursor);
  // Leftover bytes also fail: payload 04 00 gives none.
  if (!id || cursor.remaining() != 0) return std::nullopt;
  return GoAway{*id};
}

}  // namespace wt::codec
