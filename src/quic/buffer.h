#pragma once
// Byte containers that cross the QUIC layer's interface.
#include <cstdint>
#include <memory>
#include <utility>

#include "base/bytes.h"

namespace wt::quic {

// Bytes handed to write_all. The transport keeps `owner` alive until the peer has
// acknowledged every byte of `view`, so the bytes are never copied and never move.
struct SharedBytes {
  std::shared_ptr<const void> owner;  // keeps `view` valid
  ByteView view;

  static SharedBytes from(Bytes bytes) {
    auto holder = std::make_shared<const Bytes>(std::move(bytes));
    ByteView view{holder->data(), holder->size()};
    return SharedBytes{std::move(holder), view};
  }
  std::size_t size() const noexcept { return view.size(); }
};

// Data returned by read_chunk: bytes at a stream offset.
struct Chunk {
  std::uint64_t offset = 0;
  Bytes bytes;
};

}  // namespace wt::quic
