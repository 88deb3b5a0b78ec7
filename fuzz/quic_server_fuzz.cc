// Datagrams from a fuzzed client to a server QuicEndpoint on 127.0.0.1: the
// endpoint's demultiplexing, version negotiation, the creation of connections,
// and the read path of a server connection (ngtcp2 and the TLS handshake under
// it) must take anything without crashing, leaking or hanging.
//
// Input: byte 0 says what the server's application does with an attempt (0: it
// leaves it queued, 1: it accepts it and waits for the handshake, 2: it refuses
// it); the rest is records (support/records.h), each one datagram:
//   kind % 5 == 0: the bytes as they are;
//   1: a client Initial packet carrying the bytes as frames, protected with the
//      keys of a fixed first Destination Connection ID, padded to 1200 bytes;
//   2: the same addressed to the connection ID the server chose, as a client's
//      later Initial packets are (until the server answered, as 1);
//   3: a short-header packet to the server's connection ID: byte 0 of the bytes
//      with the fixed bit, the ID, the rest of the bytes;
//   4: a long-header packet of version 1 to the server's connection ID, its
//      type and low bits from byte 0, the rest of the bytes after the IDs.
// After each datagram the endpoint runs until idle and its answers are read.
//
// Only Initial packets can be forged: the Handshake and 1-RTT keys come from
// the TLS key exchange, so the fuzzer reaches ngtcp2's frame parsing and GnuTLS's
// ClientHello processing, and what the server answers, but no handshake ends.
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

constexpr std::uint8_t kFirstDcid[] = {0xd0, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7};
constexpr std::uint8_t kClientCid[] = {0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7};
constexpr std::size_t kMinClientDatagram = 1200;

enum class Attempts { Leave, Accept, Refuse };

asio::awaitable<void> take_attempt(quic::QuicEndpoint endpoint, Attempts what) {
  auto next = endpoint.accept();
  auto incoming = co_await std::move(next);
  if (!incoming) co_return;
  if (what == Attempts::Refuse) {
    incoming->refuse();
    co_return;
  }
  auto handshake = incoming->accept();
  auto conn = co_await std::move(handshake);
  if (conn) std::abort();  // no forged client can finish a handshake
}

Bytes datagram(const fuzz::Record& r, std::uint32_t number, const std::optional<Bytes>& server_cid) {
  const ByteView bytes = r.bytes;
  const ByteView client_cid(kClientCid, sizeof kClientCid);
  switch (r.kind % 5) {
    case 1:
    case 2: {
      const bool later = r.kind % 5 == 2 && server_cid;
      return fuzz::seal_initial(fuzz::InitialPacket{
          .key_dcid = ByteView(kFirstDcid, sizeof kFirstDcid),
          .sender = fuzz::Sender::Client,
          .dcid = later ? ByteView(*server_cid) : ByteView(kFirstDcid, sizeof kFirstDcid),
          .scid = client_cid,
          .token = {},
          .packet_number = number,
          .frames = bytes,
          .min_size = kMinClientDatagram,
      });
    }
    case 3:
    case 4: {
      if (!server_cid || bytes.empty()) break;
      Bytes out;
      if (r.kind % 5 == 3) {
        out.push_back(static_cast<std::uint8_t>((bytes[0] & 0x3f) | 0x40));
        out.insert(out.end(), server_cid->begin(), server_cid->end());
      } else {
        out = {static_cast<std::uint8_t>(bytes[0] | 0xc0), 0, 0, 0, 1, static_cast<std::uint8_t>(server_cid->size())};
        out.insert(out.end(), server_cid->begin(), server_cid->end());
        out.push_back(sizeof kClientCid);
        out.insert(out.end(), client_cid.begin(), client_cid.end());
      }
      out.insert(out.end(), bytes.begin() + 1, bytes.end());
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
  const auto what = static_cast<Attempts>(data[0] % 3);
  asio::io_context io;
  fuzz::UdpPeer client;
  auto made = quic::QuicEndpoint::server(io.get_executor(), quic::ServerConfig{fuzz::server_tls(), fuzz::fuzz_transport()},
                                         {asio::ip::make_address_v4("127.0.0.1"), 0});
  if (!made) std::abort();
  std::optional<quic::QuicEndpoint> endpoint(std::move(*made));
  const asio::ip::udp::endpoint server = endpoint->local_address();
  if (what != Attempts::Leave) asio::co_spawn(io, take_attempt(*endpoint, what), asio::detached);

  std::optional<Bytes> server_cid;
  std::uint32_t number = 0;
  for (const auto& record : fuzz::records(ByteView(data + 1, size - 1))) {
    client.send_to(server, datagram(record, number++, server_cid));
    fuzz::settle(io);
    for (const Bytes& answer : client.receive_all()) {
      auto header = fuzz::parse_long_header(answer);
      if (!server_cid && header && header->version == 1) server_cid = header->scid;
    }
  }
  endpoint->close();
  endpoint.reset();
  fuzz::settle(io);
  return 0;
}
