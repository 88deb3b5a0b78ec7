#pragma once
// Capsules (RFC 9297, section 3.2) carried in the DATA frames of a WebTransport
// session's CONNECT stream, and the reader that pulls them off that stream.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "codec/frame.h"
#include "codec/io_error.h"
#include "codec/stream_io.h"
#include "codec/varint.h"

namespace wt::codec {

// Why a capsule could not be decoded or read. Capsule errors have a debug form
// only.
class CapsuleError {
 public:
  enum class Kind { UnexpectedEnd, InvalidUtf8, MessageTooLong, VarInt, Io };

  static CapsuleError unexpected_end() { return CapsuleError(Kind::UnexpectedEnd, std::monostate{}); }
  static CapsuleError invalid_utf8() { return CapsuleError(Kind::InvalidUtf8, std::monostate{}); }
  static CapsuleError message_too_long() { return CapsuleError(Kind::MessageTooLong, std::monostate{}); }
  CapsuleError(VarIntUnexpectedEnd e) : kind_(Kind::VarInt), payload_(e) {}
  // Any stream I/O error converts into Io.
  CapsuleError(IoError io) : kind_(Kind::Io), payload_(std::move(io)) {}
  CapsuleError(quic::ReadError e) : CapsuleError(IoError(std::move(e))) {}
  CapsuleError(quic::ReadExactError e) : CapsuleError(IoError(std::move(e))) {}
  CapsuleError(quic::WriteError e) : CapsuleError(IoError(std::move(e))) {}

  Kind kind() const noexcept { return kind_; }
  // Io: the stream's error.
  const IoError* io() const noexcept { return std::get_if<IoError>(&payload_); }

  // "UnexpectedEnd", "InvalidUtf8", "MessageTooLong", "VarInt(VarIntUnexpectedEnd)",
  // "Io(ReadExactError(...))".
  std::string debug() const;

  friend bool operator==(const CapsuleError&, const CapsuleError&) = default;

 private:
  using Payload = std::variant<std::monostate, VarIntUnexpectedEnd, IoError>;
  CapsuleError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

inline std::ostream& operator<<(std::ostream& os, const CapsuleError& e) { return os << e.debug(); }

class Capsule {
 public:
  // CLOSE_WEBTRANSPORT_SESSION (draft-ietf-webtrans-http3, section 5): the
  // application error code and reason of a session close.
  struct CloseWebTransportSession {
    static constexpr std::uint64_t TYPE = 0x2843;
    std::uint32_t code = 0;
    std::string reason;  // valid UTF-8
    friend bool operator==(const CloseWebTransportSession&, const CloseWebTransportSession&) = default;
  };
  // WT_DRAIN_SESSION (draft-ietf-webtrans-http3, section 4.7): the sender asks the peer to end
  // the session gracefully, soon. No payload.
  struct DrainWebTransportSession {
    static constexpr std::uint64_t TYPE = 0x78ae;
    friend bool operator==(const DrainWebTransportSession&, const DrainWebTransportSession&) = default;
  };
  // A reserved capsule type, 0x29 * num + 0x17 (RFC 9297, section 5.4).
  struct Grease {
    // Largest num whose type fits a VarInt.
    static constexpr std::uint64_t MAX_NUM = (VarInt::MAX_VALUE - 0x17) / 0x29;
    std::uint64_t num = 0;
    constexpr std::uint64_t type() const noexcept { return 0x29 * num + 0x17; }
    friend bool operator==(const Grease&, const Grease&) = default;
  };
  // Any other capsule type, with its payload as read.
  struct Unknown {
    VarInt typ;
    Bytes payload;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  using Value = std::variant<CloseWebTransportSession, DrainWebTransportSession, Grease, Unknown>;

  // Largest capsule payload accepted by decode.
  static constexpr std::uint64_t kMaxPayload = 65536;

  Capsule(CloseWebTransportSession c) : value_(std::move(c)) {}
  Capsule(DrainWebTransportSession d) : value_(d) {}
  Capsule(Grease g) : value_(g) {}
  Capsule(Unknown u) : value_(std::move(u)) {}

  const Value& value() const noexcept { return value_; }
  template <class K>
  const K* get_if() const noexcept { return std::get_if<K>(&value_); }

  // Appends type, length and payload. Grease and drain capsules are written with an empty
  // payload. Precondition: a Grease num is at most Grease::MAX_NUM; a larger one
  // is a caller error and nothing is appended. No size limit is imposed here.
  void encode(Bytes& out) const;
  // Decodes one capsule from the front of `in`, advancing it past the capsule.
  // After a failure the cursor's position is unspecified.
  static Result<Capsule, CapsuleError> decode(Cursor& in);

  std::string debug() const;

  friend bool operator==(const Capsule&, const Capsule&) = default;

 private:
  Value value_;
};

inline std::ostream& operator<<(std::ostream& os, const Capsule& c) { return os << c.debug(); }

// The capsule inside one HTTP/3 DATA frame (type, length, capsule), as it goes on a CONNECT
// stream; none when its length does not fit a VarInt.
std::optional<Bytes> data_frame(const Capsule& capsule);

namespace detail {
// True when `bytes` start with a capsule header whose whole payload is present:
// decode then either succeeds or fails for a reason more bytes cannot change.
bool capsule_complete(ByteView bytes) noexcept;
}  // namespace detail

// Pulls capsules out of the DATA frames of a stream (the receive half of a
// CONNECT stream); other frames are skipped. A capsule may span several DATA
// frames and one frame may hold several capsules. `S` is held by value: a cheap
// shared stream handle, or a reference type to borrow a stream. One task reads
// at a time; after a failure the reader must not be used again.
template <RecvStream S>
class Http3CapsuleReader {
 public:
  explicit Http3CapsuleReader(S stream) : stream_(std::forward<S>(stream)) {}

  // The next capsule (Grease and Unknown included), none when the stream ended
  // cleanly at a capsule boundary, or the error. Reads from the stream only when
  // the buffer holds no complete capsule.
  asio::awaitable<Result<std::optional<Capsule>, CapsuleError>> read();

  S& stream() noexcept { return stream_; }

 private:
  // Appends the payload of the next DATA frame to the buffer; false when the
  // stream ended cleanly before a frame.
  asio::awaitable<Result<bool, CapsuleError>> read_data_frame();
  // Drops the consumed prefix of the buffer.
  void compact();

  S stream_;
  Bytes buffer_;              // received capsule bytes
  std::size_t consumed_ = 0;  // bytes at the front of buffer_ already returned as capsules
};

template <RecvStream S>
asio::awaitable<Result<std::optional<Capsule>, CapsuleError>> Http3CapsuleReader<S>::read() {
  using Out = Result<std::optional<Capsule>, CapsuleError>;
  for (;;) {
    ByteView pending = ByteView(buffer_).subspan(consumed_);
    if (!pending.empty()) {
      Cursor cursor(pending);
      auto capsule = Capsule::decode(cursor);
      if (capsule) {
        consumed_ += cursor.position();
        co_return Out(std::optional<Capsule>(std::move(*capsule)));
      }
      const auto kind = capsule.error().kind();
      const bool incomplete = kind == CapsuleError::Kind::UnexpectedEnd || kind == CapsuleError::Kind::VarInt;
      // A capsule that is all there yet ends early (a close capsule shorter than
      // its code) is malformed, not waiting for bytes: fail now rather than
      // buffering the rest of the stream behind it.
      if (!incomplete || detail::capsule_complete(pending)) co_return Err(std::move(capsule).error());
    }
    auto more = co_await read_data_frame();
    if (!more) co_return Err(std::move(more).error());
    if (!*more) {
      if (consumed_ == buffer_.size()) co_return Out(std::optional<Capsule>{});
      co_return Err(CapsuleError::unexpected_end());  // a capsule was cut off
    }
  }
}

template <RecvStream S>
asio::awaitable<Result<bool, CapsuleError>> Http3CapsuleReader<S>::read_data_frame() {
  for (;;) {
    auto type = co_await VarInt::read_optional(stream_);
    if (!type) co_return Err(CapsuleError::unexpected_end());
    if (!type->has_value()) co_return false;
    auto length = co_await VarInt::read(stream_);
    if (!length) co_return Err(CapsuleError::unexpected_end());
    if (length->value() > Capsule::kMaxPayload) co_return Err(CapsuleError::message_too_long());
    const auto n = static_cast<std::size_t>(length->value());

    if (Frame(**type) != Frame::DATA) {
      // HEADERS (trailers), reserved and unknown frames carry no capsules.
      auto skipped = co_await skip_exact(stream_, n);
      if (!skipped) {
        if (skipped.error().finished_early()) co_return Err(CapsuleError::unexpected_end());
        co_return Err(CapsuleError(skipped.error().read));
      }
      continue;
    }
    if (n == 0) co_return true;
    compact();
    const std::size_t start = buffer_.size();
    buffer_.resize(start + n);
    auto got = co_await stream_.read_exact(std::span<std::uint8_t>(buffer_.data() + start, n));
    if (!got) co_return Err(CapsuleError(std::move(got).error()));
    co_return true;
  }
}

template <RecvStream S>
void Http3CapsuleReader<S>::compact() {
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
  consumed_ = 0;
}

}  // namespace wt::codec
