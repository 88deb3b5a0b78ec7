#pragma once
// The HTTP/3 GOAWAY frame (RFC 9114 section 7.2.6), sent on a control stream to start a graceful
// shutdown of the connection; WebTransport peers take it as a request to end every session on
// the connection (draft-ietf-webtrans-http3 section 4.7).
#include <optional>

#include "base/bytes.h"
#include "codec/varint.h"

namespace wt::codec {

struct GoAway {
  // From a server, the first client-initiated bidirectional stream it may leave unprocessed; from
  // a client, a push ID.
  VarInt id;

  // The identifier a server sends to announce a shutdown without refusing any stream already
  // opened: the largest client-initiated bidirectional stream ID, 2^62 - 4 (RFC 9114 section 5.2).
  static constexpr std::uint64_t kGracefulServerId = (std::uint64_t{1} << 62) - 4;

  // Appends the whole frame: type, length, identifier.
  void encode(Bytes& out) const;
  // The frame's payload, which must be exactly one VarInt; none when it is not.
  static std::optional<GoAway> decode(ByteView payload);

  friend bool operator==(const GoAway&, const GoAway&) = default;
};

}  // namespace wt::codec
