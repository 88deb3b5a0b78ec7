#pragma once
// ConnectionId: a QUIC connection ID (RFC 9000 section 5.1) as a value, the key of the endpoint's
// table of connections. At most 20 bytes; compared and hashed by its bytes. A plain value.
#include <ngtcp2/ngtcp2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>

namespace wt::quic::detail {

class ConnectionId {
 public:
  ConnectionId() = default;
  // Bytes beyond the longest connection ID are cut off (the caller checked the length).
  ConnectionId(const std::uint8_t* data, std::size_t len) : len_(std::min<std::size_t>(len, NGTCP2_MAX_CIDLEN)) {
    std::memcpy(bytes_.data(), data, len_);
  }
  explicit ConnectionId(const ngtcp2_cid& cid) : ConnectionId(cid.data, cid.datalen) {}

  std::span<const std::uint8_t> bytes() const { return {bytes_.data(), len_}; }
  friend bool operator==(const ConnectionId& a, const ConnectionId& b) {
    return a.len_ == b.len_ && std::memcmp(a.bytes_.data(), b.bytes_.data(), a.len_) == 0;
  }

  struct Hash {
    std::size_t operator()(const ConnectionId& id) const noexcept {
      return std::hash<std::string_view>{}(
          std::string_view(reinterpret_cast<const char*>(id.bytes_.data()), id.len_));
    }
  };

 private:
  std::array<std::uint8_t, NGTCP2_MAX_CIDLEN> bytes_{};
  std::size_t len_ = 0;
};

}  // namespace wt::quic::detail
