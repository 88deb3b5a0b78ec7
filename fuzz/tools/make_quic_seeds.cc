// Writes the seeds of the QUIC fuzz targets that a fuzzer could not find by
// itself: the frames of a real ClientHello Initial and of a real ServerHello
// Initial, taken from this project's own client and server over loopback and
// decrypted with the Initial keys, each as an Initial record for the target on
// the other side, and a few records of the other kinds.
//   make_quic_seeds <corpus folder>   (writes <folder>/quic_{server,client}_fuzz/*)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <asio/io_context.hpp>

#include "quic/quic_endpoint.h"
#include "support/initial_packet.h"
#include "support/quic_fixture.h"
#include "support/records.h"
#include "support/udp_peer.h"

namespace {

using namespace wt;

void write(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
}

// The frames without the PADDING at their end, which the target adds again.
Bytes frames_of(const fuzz::OpenedInitial& opened) {
  Bytes frames = opened.frames;
  while (!frames.empty() && frames.back() == 0) frames.pop_back();
  if (frames.size() > 2047) std::abort();  // would not fit a record
  return frames;
}

Bytes seed(std::uint8_t options, std::initializer_list<std::pair<std::uint8_t, Bytes>> records) {
  Bytes out = {options};
  for (const auto& [kind, bytes] : records) fuzz::append_record(out, kind, bytes);
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_quic_seeds <corpus folder>\n");
    return 2;
  }
  const std::filesystem::path corpus(argv[1]);
  asio::io_context io;
  fuzz::UdpPeer relay;
  auto server = *quic::QuicEndpoint::server(io.get_executor(),
                                            quic::ServerConfig{fuzz::server_tls(), fuzz::fuzz_transport()},
                                            {asio::ip::make_address_v4("127.0.0.1"), 0});
  auto client = *quic::QuicEndpoint::client(io.get_executor(), {asio::ip::make_address_v4("127.0.0.1"), 0});
  auto connecting = client.connect(quic::ClientConfig{fuzz::client_tls(), fuzz::fuzz_transport()}, relay.address(),
                                   "localhost");
  if (!connecting) return 1;
  fuzz::settle(io);
  const auto from_client = relay.receive_all();
  if (from_client.empty()) return 1;
  const auto hello = fuzz::parse_long_header(from_client.front());
  const auto client_hello = fuzz::open_initial(from_client.front(), hello->dcid, fuzz::Sender::Client);
  if (!client_hello) return 1;

  relay.send_to(server.local_address(), from_client.front());
  fuzz::settle(io);
  const auto from_server = relay.receive_all();
  if (from_server.empty()) return 1;
  const auto server_hello = fuzz::open_initial(from_server.front(), hello->dcid, fuzz::Sender::Server);
  if (!server_hello) return 1;

  // The targets' own sealing must get the ClientHello through: the server answers it.
  const std::uint8_t dcid[] = {9, 8, 7, 6, 5, 4, 3, 2};
  const Bytes client_hello_frames = frames_of(*client_hello);
  relay.send_to(server.local_address(), fuzz::seal_initial(fuzz::InitialPacket{
                                            .key_dcid = ByteView(dcid, sizeof dcid),
                                            .sender = fuzz::Sender::Client,
                                            .dcid = ByteView(dcid, sizeof dcid),
                                            .scid = ByteView(dcid, 4),
                                            .token = {},
                                            .packet_number = 0,
                                            .frames = client_hello_frames,
                                            .min_size = 1200,
                                        }));
  fuzz::settle(io);
  const auto answer = relay.receive_all();
  if (answer.empty() || !fuzz::open_initial(answer.front(), ByteView(dcid, sizeof dcid), fuzz::Sender::Server)) {
    std::fprintf(stderr, "the server did not answer a sealed ClientHello\n");
    return 1;
  }

  // quic_server_fuzz: byte 0 is 0 (leave), 1 (accept) or 2 (refuse); kinds 0 raw, 1 Initial,
  // 2 later Initial, 3 short header, 4 long header.
  const auto server_seeds = corpus / "quic_server_fuzz";
  write(server_seeds, "client_hello_accepted", seed(1, {{1, frames_of(*client_hello)}, {2, {0x02, 0, 0, 0, 0}}}));
  write(server_seeds, "client_hello_refused", seed(2, {{1, frames_of(*client_hello)}, {3, text("\x01junk")},
                                                      {4, text("\x20handshake junk")}}));
  Bytes unknown_version = {0xc0, 0x1a, 0x2a, 0x3a, 0x4a, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0};
  unknown_version.resize(1200, 0);
  write(server_seeds, "unknown_version", seed(0, {{0, unknown_version}}));

  // quic_client_fuzz: byte 0 bit 0 waits for the handshake; kinds 0 raw, 1 Initial, 2 short
  // header, 3 long header, 4 Retry, 5 Version Negotiation.
  const auto client_seeds = corpus / "quic_client_fuzz";
  write(client_seeds, "server_hello", seed(1, {{1, frames_of(*server_hello)}, {3, text("\x20handshake junk")},
                                               {2, text("\x01junk")}}));
  write(client_seeds, "retry_then_server_hello", seed(0, {{4, text("token")}, {1, frames_of(*server_hello)}}));
  write(client_seeds, "version_negotiation", seed(1, {{5, {0x1a, 0x2a, 0x3a, 0x4a, 0xff, 0, 0, 0x1d}}}));
  std::printf("client hello %zu bytes of frames, server hello %zu\n", frames_of(*client_hello).size(),
              frames_of(*server_hello).size());
  return 0;
}
