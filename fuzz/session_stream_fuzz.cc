// The session's stream-header reader (session::read_varint) and the CONNECT
// stream's capsule reader (codec::Http3CapsuleReader), fed from a stream whose
// bytes arrive in pieces cut where the input says.
//
// Input: byte 0 holds the stream's ending (bit 0: reset after the data, else a
// clean finish) and the count k of piece sizes (bits 1-4); the next k bytes are
// the piece sizes less one, used in turn (none: every byte at once); the rest is
// the stream's data.
//
// Checked: the header reader yields the integers VarInt::decode finds in the
// same bytes, then the error the stream's end makes; the capsule reader yields
// the same capsules and the same last outcome however the bytes are cut, every
// capsule it yields re-encodes to itself, and it ends within one call per byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "codec/capsule.h"
#include "codec/varint.h"
#include "support/chunked_stream.h"
#include "session/stream_header.h"

namespace {

using wt::fuzz::ChunkedRecvStream;

struct Shape {
  bool reset = false;
  std::vector<std::size_t> pieces;
  wt::ByteView data;
};

Shape shape_of(wt::ByteView input) {
  Shape shape;
  if (input.empty()) return shape;
  shape.reset = input[0] & 1;
  std::size_t k = std::min<std::size_t>((input[0] >> 1) & 15, input.size() - 1);
  for (std::size_t i = 0; i < k; ++i) shape.pieces.push_back(std::size_t{input[1 + i]} + 1);
  shape.data = input.subspan(1 + k);
  return shape;
}

std::optional<wt::quic::ReadError> ending(const Shape& shape) {
  if (shape.reset) return wt::quic::ReadError::reset(7);
  return std::nullopt;
}

void check(bool ok) {
  if (!ok) std::abort();
}

// Reads integers until the stream ends, each checked against the flat decode.
asio::awaitable<void> read_headers(const Shape& shape) {
  ChunkedRecvStream stream(shape.data, shape.pieces, ending(shape));
  wt::Cursor flat(shape.data);
  for (;;) {
    const std::size_t left = flat.remaining();
    wt::Cursor probe = flat;
    auto expected = wt::codec::VarInt::decode(probe);
    auto read = wt::session::read_varint(stream);
    auto got = co_await std::move(read);
    if (expected) {
      check(got && *got == *expected);
      flat = probe;
      continue;
    }
    check(!got && got.error().kind() == wt::session::WebTransportError::Kind::ReadError);
    const wt::quic::ReadExactError* e = got.error().read();
    check(e != nullptr);
    if (shape.reset) {
      check(!e->finished_early() && e->read == *ending(shape));
    } else {
      // The first byte's read, or the read of the rest, came up short.
      check(e->finished_early() && e->bytes_read == (left == 0 ? 0 : left - 1));
    }
    co_return;
  }
}

// What a capsule reader yields from the whole stream.
struct Outcome {
  std::vector<wt::codec::Capsule> capsules;
  std::optional<wt::codec::CapsuleError> error;  // none: the stream's clean end
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

asio::awaitable<Outcome> read_capsules(wt::ByteView data, std::vector<std::size_t> pieces,
                                       std::optional<wt::quic::ReadError> end) {
  wt::codec::Http3CapsuleReader<ChunkedRecvStream> reader(ChunkedRecvStream(data, std::move(pieces), std::move(end)));
  Outcome out;
  for (std::size_t calls = 0;; ++calls) {
    check(calls <= data.size());  // every capsule takes at least two bytes
    auto read = reader.read();
    auto capsule = co_await std::move(read);
    if (!capsule) {
      out.error = std::move(capsule).error();
      (void)out.error->debug();
      co_return out;
    }
    if (!*capsule) co_return out;
    wt::Bytes encoded;
    (*capsule)->encode(encoded);
    wt::Cursor again(encoded);
    auto back = wt::codec::Capsule::decode(again);
    check(back && *back == **capsule && again.empty());
    out.capsules.push_back(std::move(**capsule));
  }
}

asio::awaitable<void> run(wt::ByteView input) {
  const Shape shape = shape_of(input);
  auto headers = read_headers(shape);
  co_await std::move(headers);
  auto cut = read_capsules(shape.data, shape.pieces, ending(shape));
  Outcome by_pieces = co_await std::move(cut);
  auto whole = read_capsules(shape.data, {}, ending(shape));
  Outcome at_once = co_await std::move(whole);
  check(by_pieces == at_once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static asio::io_context io;
  io.restart();
  bool done = false;
  asio::co_spawn(io, run(wt::ByteView(data, size)), [&](std::exception_ptr e) {
    if (e) std::abort();
    done = true;
  });
  io.run();
  check(done);
  return 0;
}
