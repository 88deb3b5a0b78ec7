#pragma once
// QUIC version 1 packets written by the fuzz targets in place of a peer: Initial
// packets protected with the keys anyone can derive from the client's first
// Destination Connection ID (RFC 9001 section 5.2), so that fuzzed frames get
// past decryption; the header fields of a received long-header packet; and the
// opening of a received Initial packet, for making seeds.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace wt::fuzz {

enum class Sender { Client, Server };

struct InitialPacket {
  ByteView key_dcid;  // the client's first Destination Connection ID: what the keys derive from
  Sender sender = Sender::Client;
  ByteView dcid;
  ByteView scid;
  ByteView token;     // Initial packets of a client only
  std::uint32_t packet_number = 0;
  ByteView frames;    // the plaintext payload
  // A client's datagram carrying an Initial must be at least this large (RFC 9000
  // section 14.1): the payload is padded with PADDING frames up to it.
  std::size_t min_size = 0;
};

// The protected packet (AEAD_AES_128_GCM and AES header protection).
Bytes seal_initial(const InitialPacket& packet);

struct LongHeader {
  std::uint32_t version = 0;
  Bytes dcid;
  Bytes scid;
};

// The version and connection IDs of a long-header packet, none for anything else.
std::optional<LongHeader> parse_long_header(ByteView datagram);

struct OpenedInitial {
  LongHeader header;
  std::uint64_t packet_number = 0;
  Bytes frames;
  ByteView rest;  // the packets coalesced after it in the datagram
};

// The Initial packet at the front of `datagram` decrypted, none when it is not
// one or does not decrypt with the keys of `key_dcid` and `sender`.
std::optional<OpenedInitial> open_initial(ByteView datagram, ByteView key_dcid, Sender sender);

}  // namespace wt::fuzz
