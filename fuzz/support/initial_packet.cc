/*
 * Builds and opens QUIC version 1 Initial packets with GnuTLS, so that a fuzz target can speak for
 * either side. Sealing derives the keys from a connection ID and the sender's role, writes the
 * header, pads and encrypts the payload, and masks the header last, since the mask comes from the
 * ciphertext. Opening runs the same steps backwards and gives no value for bytes that are
 * malformed or fail authentication. The keys are derived afresh for each packet, so no state is
 * kept between calls.
 */
#include "support/initial_packet.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace wt::fuzz {

namespace {

// RFC 9001 section 5.2.
constexpr std::uint8_t kInitialSalt[] = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
                                         0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};
constexpr std::size_t kSecretSize = 32;
constexpr std::size_t kKeySize = 16;
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kTagSize = 16;
// Sealing always writes the packet number in 4 bytes; opening accepts 1 to 4.
constexpr std::size_t kPacketNumberSize = 4;

void must(int rv) {
  if (rv < 0) std::abort();  // a broken fixture, not a finding in the code under test
}

// GnuTLS takes a non-const pointer even for inputs. The datum borrows the bytes, so they must
// outlive its use.
gnutls_datum_t datum(const std::uint8_t* p, std::size_t n) {
  return gnutls_datum_t{const_cast<std::uint8_t*>(p), static_cast<unsigned>(n)};
}

// HKDF-Expand-Label of TLS 1.3 (RFC 8446 section 7.1) with an empty context.
void expand_label(const std::uint8_t* secret, std::string_view label, std::uint8_t* out, std::size_t size) {
  const std::string full = "tls13 " + std::string(label);
  // The info is the output size in 2 bytes, the label behind its length, and a zero length for the
  // empty context. For "quic key" and 16 bytes: 00 10, 0e, "tls13 quic key", 00.
  Bytes info = {static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size),
                static_cast<std::uint8_t>(full.size())};
  info.insert(info.end(), full.begin(), full.end());
  info.push_back(0);
  const gnutls_datum_t key = datum(secret, kSecretSize);
  const gnutls_datum_t info_datum = datum(info.data(), info.size());
  must(gnutls_hkdf_expand(GNUTLS_MAC_SHA256, &key, &info_datum, out, size));
}

struct Keys {
  std::uint8_t key[kKeySize];
  std::uint8_t iv[kIvSize];
  std::uint8_t hp[kKeySize];
};

// Each direction has its own secret, so `sender` is whoever seals the packet, also when opening
// it.
Keys initial_keys(ByteView client_dcid, Sender sender) {
  std::uint8_t initial[kSecretSize];
  const gnutls_datum_t ikm = datum(client_dcid.data(), client_dcid.size());
  const gnutls_datum_t salt = datum(kInitialSalt, sizeof kInitialSalt);
  must(gnutls_hkdf_extract(GNUTLS_MAC_SHA256, &ikm, &salt, initial));
  std::uint8_t secret[kSecretSize];
  expand_label(initial, sender == Sender::Client ? "client in" : "server in", secret, sizeof secret);
  Keys keys;
  expand_label(secret, "quic key", keys.key, sizeof keys.key);
  expand_label(secret, "quic iv", keys.iv, sizeof keys.iv);
  expand_label(secret, "quic hp", keys.hp, sizeof keys.hp);
  return keys;
}

// A VarInt in its 4-byte form (values below 2^30).
void put_varint4(Bytes& out, std::uint64_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>((shift == 24 ? 0x80 : 0) | ((v >> shift) & 0xff)));
  }
}

// A VarInt at `pos` of `d`, advancing `pos`; none when `d` ends inside it.
std::optional<std::uint64_t> get_varint(ByteView d, std::size_t& pos) {
  if (pos >= d.size()) return std::nullopt;
  // The top two bits of the first byte give the size: 1, 2, 4 or 8 bytes. For 44 b0, n is 2 and
  // the value is 0x04b0, or 1200.
  const std::size_t n = std::size_t{1} << (d[pos] >> 6);
  if (pos + n > d.size()) return std::nullopt;
  std::uint64_t v = d[pos] & 0x3f;
  for (std::size_t i = 1; i < n; ++i) v = (v << 8) | d[pos + i];
  pos += n;
  return v;
}

void put_cid(Bytes& out, ByteView cid) {
  out.push_back(static_cast<std::uint8_t>(cid.size()));
  out.insert(out.end(), cid.begin(), cid.end());
}

// AES-128 of one block: the header protection mask (RFC 9001 section 5.4.3),
// as CBC with a zero IV over a single block.
std::array<std::uint8_t, 16> aes_block(const std::uint8_t* key, const std::uint8_t* block) {
  // CBC XORs the first block with the IV, so a zero IV leaves plain AES of the block.
  std::uint8_t zero_iv[16] = {};
  gnutls_cipher_hd_t cipher = nullptr;
  const gnutls_datum_t key_datum = datum(key, kKeySize);
  const gnutls_datum_t iv_datum = datum(zero_iv, sizeof zero_iv);
  must(gnutls_cipher_init(&cipher, GNUTLS_CIPHER_AES_128_CBC, &key_datum, &iv_datum));
  std::array<std::uint8_t, 16> out{};
  must(gnutls_cipher_encrypt2(cipher, block, 16, out.data(), out.size()));
  gnutls_cipher_deinit(cipher);
  return out;
}

}  // namespace

Bytes seal_initial(const InitialPacket& p) {
  const Keys keys = initial_keys(p.key_dcid, p.sender);

  Bytes payload(p.frames.begin(), p.frames.end());
  // The first byte is 0xc3 before masking: long header, fixed bit, type 0 (Initial), and the
  // packet number's size less one in the low two bits. Version 1 follows.
  Bytes header = {static_cast<std::uint8_t>(0xc0 | (kPacketNumberSize - 1)), 0, 0, 0, 1};
  put_cid(header, p.dcid);
  put_cid(header, p.scid);
  put_varint4(header, p.token.size());
  header.insert(header.end(), p.token.begin(), p.token.end());
  // The Length field always in 4 bytes, so that the padding is known before it is written.
  const std::size_t overhead = header.size() + 4 + kPacketNumberSize + kTagSize;
  // Zero bytes are PADDING frames. With two 8-byte IDs, no token and a minimum of 1200, the header
  // so far is 27 bytes and the overhead 51, so the payload grows to 1149. A larger payload is
  // never cut.
  if (overhead + payload.size() < p.min_size) payload.resize(p.min_size - overhead, 0);
  // Length counts the packet number, the payload and the tag: 1169 in that example.
  put_varint4(header, kPacketNumberSize + payload.size() + kTagSize);
  const std::size_t pn_offset = header.size();
  for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(p.packet_number >> shift));

  std::uint8_t nonce[kIvSize];
  std::memcpy(nonce, keys.iv, kIvSize);
  // The packet number is XORed into the end of the IV, last byte to last byte, which gives each
  // number its own nonce under the same keys.
  for (std::size_t i = 0; i < kPacketNumberSize; ++i) nonce[kIvSize - 1 - i] ^= header[pn_offset + kPacketNumberSize - 1 - i];

  gnutls_aead_cipher_hd_t aead = nullptr;
  const gnutls_datum_t key = datum(keys.key, kKeySize);
  must(gnutls_aead_cipher_init(&aead, GNUTLS_CIPHER_AES_128_GCM, &key));
  Bytes sealed(payload.size() + kTagSize);
  std::size_t sealed_size = sealed.size();
  // The header is authenticated as it stands before masking, so the masking has to come after this
  // call.
  must(gnutls_aead_cipher_encrypt(aead, nonce, kIvSize, header.data(), header.size(), kTagSize, payload.data(),
                                  payload.size(), sealed.data(), &sealed_size));
  gnutls_aead_cipher_deinit(aead);
  sealed.resize(sealed_size);

  Bytes packet = header;
  packet.insert(packet.end(), sealed.begin(), sealed.end());
  // The sample starts 4 bytes after the packet number's start (RFC 9001 section 5.4.2).
  const auto mask = aes_block(keys.hp, packet.data() + pn_offset + 4);
  // A long header has only its low four bits masked, so the form and type stay readable. Even with
  // an empty payload the 16-byte sample fits, as the tag fills it.
  packet[0] ^= mask[0] & 0x0f;
  for (std::size_t i = 0; i < kPacketNumberSize; ++i) packet[pn_offset + i] ^= mask[1 + i];
  return packet;
}

std::optional<OpenedInitial> open_initial(ByteView d, ByteView key_dcid, Sender sender) {
  auto header = parse_long_header(d);
  if (!header || header->version != 1 || ((d[0] >> 4) & 3) != 0) return std::nullopt;
  // The 7 bytes are the first byte, the version's 4 and the two ID lengths.
  std::size_t pos = 7 + header->dcid.size() + header->scid.size();
  auto token_size = get_varint(d, pos);
  if (!token_size || pos + *token_size > d.size()) return std::nullopt;
  pos += *token_size;
  auto length = get_varint(d, pos);
  const std::size_t pn_offset = pos;
  // At least 20 bytes must follow `pn_offset`: the mask's sample covers bytes 4 to 19 from there,
  // whatever the packet number's real size.
  if (!length || *length < 4 + kTagSize || pn_offset + *length > d.size()) return std::nullopt;

  const Keys keys = initial_keys(key_dcid, sender);
  // A copy, because the header is unmasked in place; it ends where Length says, leaving out what
  // follows in the datagram.
  Bytes packet(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(pn_offset + *length));
  const auto mask = aes_block(keys.hp, packet.data() + pn_offset + 4);
  packet[0] ^= mask[0] & 0x0f;
  // These bits are masked on the wire, so the size can be read only after the first byte is
  // restored.
  const std::size_t pn_size = (packet[0] & 3) + 1;
  std::uint8_t nonce[kIvSize];
  std::memcpy(nonce, keys.iv, kIvSize);
  OpenedInitial out;
  // Each byte is unmasked before it enters the number and the nonce. The number is taken as sent,
  // with absent high bytes counting as zero.
  for (std::size_t i = 0; i < pn_size; ++i) {
    packet[pn_offset + i] ^= mask[1 + i];
    out.packet_number = (out.packet_number << 8) | packet[pn_offset + i];
    nonce[kIvSize - pn_size + i] ^= packet[pn_offset + i];
  }
  const std::size_t body = pn_offset + pn_size;
  gnutls_aead_cipher_hd_t aead = nullptr;
  const gnutls_datum_t key = datum(keys.key, kKeySize);
  must(gnutls_aead_cipher_init(&aead, GNUTLS_CIPHER_AES_128_GCM, &key));
  out.frames.resize(packet.size() - body);
  std::size_t size = out.frames.size();
  int rv = gnutls_aead_cipher_decrypt(aead, nonce, kIvSize, packet.data(), body, kTagSize, packet.data() + body,
                                      packet.size() - body, out.frames.data(), &size);
  gnutls_aead_cipher_deinit(aead);
  // Wrong keys or altered bytes end here as an ordinary outcome, unlike the setup failures that
  // `must` aborts on.
  if (rv < 0) return std::nullopt;
  out.frames.resize(size);
  out.header = std::move(*header);
  out.rest = d.subspan(pn_offset + *length);
  return out;
}

// Reads only the fields up to the source ID, for any version, and leaves the type bits to the
// caller. Seven bytes is the shortest header, with both IDs empty.
std::optional<LongHeader> parse_long_header(ByteView d) {
  if (d.size() < 7 || !(d[0] & 0x80)) return std::nullopt;
  LongHeader h;
  h.version = (std::uint32_t{d[1]} << 24) | (std::uint32_t{d[2]} << 16) | (std::uint32_t{d[3]} << 8) | d[4];
  std::size_t pos = 5;
  auto cid = [&](Bytes& out) {
    if (pos >= d.size()) return false;
    const std::size_t n = d[pos++];
    // Version 1 limits connection IDs to 20 bytes; here the limit holds for every version.
    if (n > 20 || pos + n > d.size()) return false;
    out.assign(d.begin() + static_cast<std::ptrdiff_t>(pos), d.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    return true;
  };
  if (!cid(h.dcid) || !cid(h.scid)) return std::nullopt;
  return h;
}

}  // namespace wt::fuzz
