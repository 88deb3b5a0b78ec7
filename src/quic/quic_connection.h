#pragma once
// An established QUIC connection, as a cheap copyable shared handle. Every
// operation may be called from any thread; asynchronous ones complete on the
// caller's executor, never inside the call that started them.
//
// Release rule: when the last handle of the connection goes (connection handles,
// stream halves, Connecting and Incoming all count), the connection is closed with
// application code 0 and an empty reason.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "quic/buffer.h"
#include "quic/error.h"
#include "quic/quic_stream.h"
#include "quic/stats.h"

namespace wt::quic {

namespace detail {
struct ConnHandle;
}

class QuicConnection {
 public:
  explicit QuicConnection(std::shared_ptr<detail::ConnHandle> handle) : handle_(std::move(handle)) {}

  // The connection's strand: tasks running on it reach the connection without a hand-off to
  // another worker.
  asio::any_io_executor executor() const;

  // A new stream once the peer's stream limit allows one.
  asio::awaitable<Result<std::pair<QuicSendStream, QuicRecvStream>, ConnectionError>> open_bi();
  asio::awaitable<Result<QuicSendStream, ConnectionError>> open_uni();
  // A new stream only if the peer's stream limit allows one now and no earlier open waits; none
  // otherwise (nothing waits for the peer).
  asio::awaitable<Result<std::optional<std::pair<QuicSendStream, QuicRecvStream>>, ConnectionError>> open_bi_now();
  asio::awaitable<Result<std::optional<QuicSendStream>, ConnectionError>> open_uni_now();
  // The peer's next stream, in order of arrival; after the connection closed,
  // every call fails with its connection error.
  asio::awaitable<Result<std::pair<QuicSendStream, QuicRecvStream>, ConnectionError>> accept_bi();
  asio::awaitable<Result<QuicRecvStream, ConnectionError>> accept_uni();

  // Queues one datagram (RFC 9221); the oldest queued ones are dropped when the
  // send buffer is full. Not asynchronous.
  Result<void, SendDatagramError> send_datagram(Bytes payload);
  // The next received datagram.
  asio::awaitable<Result<Bytes, ConnectionError>> read_datagram();
  // The largest datagram payload sendable now; none when the peer takes none.
  std::optional<std::size_t> max_datagram_size() const;
  // Smoothed round-trip time.
  std::chrono::microseconds rtt() const;
  // Any thread, without waiting: what the connection last published (see quic/stats.h).
  ConnectionStats stats() const;
  // The TLS exporter (RFC 8446 section 7.5): `length` bytes for `label` and `context`, from the
  // connection's TLS session; fails once the connection is closed.
  asio::awaitable<Result<Bytes, KeyingMaterialError>> export_keying_material(Bytes label, Bytes context,
                                                                              std::size_t length);
  // Bytes of memory the connection holds for received data not read yet: stream buffers (their
  // capacity; streams not accepted yet included) and queued datagrams. Bounded by the transport
  // values whatever the peer sends (see the layer's README); back to 0 once the connection has
  // ended, but for the unread bytes of streams the application still holds.
  std::size_t received_bytes_held() const;
  asio::ip::udp::endpoint remote_address() const;
  // The address of the UDP socket the connection runs on (its bound address,
  // which may be the unspecified one).
  asio::ip::udp::endpoint local_address() const;

  // Any thread: true once close() was called or the connection ended. An
  // operation that failed with the connection's end has this true already.
  bool is_closing() const;

  // Closes at once with a 62-bit application code and reason bytes.
  void close(std::uint64_t code, ByteView reason);
  // Completes once the connection is closed, with why.
  asio::awaitable<ConnectionError> closed();

 private:
  std::shared_ptr<detail::ConnHandle> handle_;
};

}  // namespace wt::quic
