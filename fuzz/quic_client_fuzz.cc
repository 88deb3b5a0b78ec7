// A client QuicEndpoint on 127.0.0.1 connects to a fuzzed server: once the
// client has sent its first Initial packet, the input's datagrams come back as
// the server's. The client connection's read path (ngtcp2 and the TLS handshake
// under it) and the endpoint's demultiplexing must take anything without
// crashing, leaking or hanging.
//
// Input: byte 0, bit 0: the application waits for the handshake (else nobody
// does); the rest is records (support/records.h), each one datagram:
//   kind % 6 == 0: the bytes as they are;
//   1: a server Initial packet carrying the bytes as frames, to the client's
//      connection ID, protected with the keys of the client's first Destination
//      Connection ID (after a Retry, the Retry's Source Connection ID);
//   2: a short-header packet to the client's connection ID: byte 0 of the bytes
//      with the fixed bit, the ID, the rest of the bytes;
//   3: a long-header packet of version 1 to the client's connection ID, its
//      type and low bits from byte 0, the rest of the bytes after the IDs;
//   4: a Retry packet (with its integrity tag) whose token is the bytes (none:
//      the bytes as they are);
//   5: a Version Negotiation packet listing the versions in the bytes.
// After each datagram the endpoint runs until idle and its answers are read.
//
// Only Initial and Retry packets can be forged: the Handshake and 1-RTT keys
// come from the TLS key exchange, so a ServerHello is as far as the fuzzer
// gets (the client's Handshake packets then stay unreadable to it).
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "quic/quic_endpoint.h"
#include "support/initial_packet.h"
#include "support/quic_fixture.h"
#include "support/records.h"
#include "support/udp_peer.h"

namespace {

using namespace wt;

constexpr std::uint8_t kServerCid[] = {0x5e, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57};
constexpr std::uint8_t kRetryCid[] = {0x7e, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};

// What the fuzzed server knows of the client.
struct Client {
  asio::ip::udp::endpoint address;
  Bytes first_dcid;  // the Destination Connection ID of its first Initial
  Bytes cid;         // its Source Connection ID
  Bytes key_dcid;    // what the Initial keys derive from
};

ngtcp2_cid cid_of(ByteView bytes) {
  ngtcp2_cid cid;
  ngtcp2_cid_init(&cid, bytes.data(), std::min<std::size_t>(bytes.size(), NGTCP2_MAX_CIDLEN));
  return cid;
}

asio::awaitable<void> wait_for_handshake(quic::Connecting connecting) {
  auto handshake = connecting.handshake();
  auto conn = co_await std::move(handshake);
  if (conn) std::abort();  // no forged server can finish a handshake
}

Bytes long_header(std::uint8_t first, std::uint32_t version, ByteView dcid, ByteView scid) {
  Bytes out = {first, static_cast<std::uint8_t>(version >> 24), static_cast<std::uint8_t>(version >> 16),
               static_cast<std::uint8_t>(version >> 8), static_cast<std::uint8_t>(version)};
  out.push_back(static_cast<std::uint8_t>(dcid.size()));
  out.insert(out.end(), dcid.begin(), dcid.end());
  out.push_back(static_cast<std::uint8_t>(scid.size()));
  out.insert(out.end(), scid.begin(), scid.end());
  return out;
}

Bytes datagram(const fuzz::Record& r, std::uint32_t number, Client& client) {
  const ByteView bytes = r.bytes;
  const ByteView server_cid(kServerCid, sizeof kServerCid);
  switch (r.kind % 6) {
    case 1:
      return fuzz::seal_initial(fuzz::InitialPacket{
          .key_dcid = client.key_dcid,
          .sender = fuzz::Sender::Server,
          .dcid = client.cid,
          .scid = server_cid,
          .token = {},
          .packet_number = number,
          .frames = bytes,
          .min_size = 0,
      });
    case 2:
    case 3: {
      if (bytes.empty()) break;
      Bytes out;
      if (r.kind % 6 == 2) {
        out.push_back(static_cast<std::uint8_t>((bytes[0] & 0x3f) | 0x40));
        out.insert(out.end(), client.cid.begin(), client.cid.end());
      } else {
        out = long_header(static_cast<std::uint8_t>(bytes[0] | 0xc0), 1, client.cid, server_cid);
      }
      out.insert(out.end(), bytes.begin() + 1, bytes.end());
      return out;
    }
    case 4: {
      if (bytes.empty()) break;  // a Retry always carries a token
      const ngtcp2_cid dcid = cid_of(client.cid);
      const ngtcp2_cid scid = cid_of(ByteView(kRetryCid, sizeof kRetryCid));
      const ngtcp2_cid odcid = cid_of(client.first_dcid);
      Bytes out(64 + bytes.size());
      const ngtcp2_ssize n = ngtcp2_crypto_write_retry(out.data(), out.size(), NGTCP2_PROTO_VER_V1, &dcid, &scid,
                                                       &odcid, bytes.data(), bytes.size());
      if (n < 0) std::abort();
      out.resize(static_cast<std::size_t>(n));
      // A client that takes the Retry derives its Initial keys from the new ID.
      client.key_dcid.assign(kRetryCid, kRetryCid + sizeof kRetryCid);
      return out;
    }
    case 5: {
      // Version Negotiation: the IDs of the client's first Initial, swapped.
      Bytes out = long_header(static_cast<std::uint8_t>(0x80 | (bytes.empty() ? 0 : bytes[0])), 0, client.cid,
                              client.first_dcid);
      out.insert(out.end(), bytes.begin(), bytes.end());
      return out;
    }
    default:
      break;
  }
  return Bytes(bytes.begin(), bytes.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  asio::io_context io;
  fuzz::UdpPeer server;
  auto made = quic::QuicEndpoint::client(io.get_executor(), {asio::ip::make_address_v4("127.0.0.1"), 0});
  if (!made) std::abort();
  std::optional<quic::QuicEndpoint> endpoint(std::move(*made));
  auto started = endpoint->connect(quic::ClientConfig{fuzz::client_tls(), fuzz::fuzz_transport()}, server.address(),
                                   "localhost");
  if (!started) std::abort();
  std::optional<quic::Connecting> connecting(std::move(*started));
  if (data[0] & 1) {
    asio::co_spawn(io, wait_for_handshake(std::move(*connecting)), asio::detached);
    connecting.reset();
  }
  fuzz::settle(io);

  std::optional<asio::ip::udp::endpoint> from;
  const auto first = server.receive_all(&from);
  const auto header = first.empty() ? std::nullopt : fuzz::parse_long_header(first.front());
  if (!header || !from) std::abort();  // the client sends its Initial at once
  Client client{*from, header->dcid, header->scid, header->dcid};

  std::uint32_t number = 0;
  for (const auto& record : fuzz::records(ByteView(data + 1, size - 1))) {
    server.send_to(client.address, datagram(record, number++, client));
    fuzz::settle(io);
    (void)server.receive_all();
  }
  connecting.reset();
  endpoint->close();
  endpoint.reset();
  fuzz::settle(io);
  return 0;
}
