#pragma once
// A UDP relay between one client and one server on loopback that passes every
// datagram, except the one it is told to drop: the next datagram from the
// server to the client whose size lies in a given range. With the range set
// around the size of a packet carrying a known frame, a test loses exactly
// that packet and can watch the peers recover (or fail to).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

namespace wt::endpoint::test {

class DropRelay : public std::enable_shared_from_this<DropRelay> {
 public:
  static std::shared_ptr<DropRelay> start(const asio::any_io_executor& ex, asio::ip::udp::endpoint server) {
    auto relay = std::shared_ptr<DropRelay>(new DropRelay(ex, server));
    relay->receive(relay->front_, true);
    relay->receive(relay->back_, false);
    return relay;
  }

  // Where the client sends to.
  asio::ip::udp::endpoint address() const { return front_.local_endpoint(); }

  // The next datagram to the client of `min` to `max` bytes is dropped.
  void drop_next_to_client(std::size_t min, std::size_t max) {
    asio::post(strand_, [self = shared_from_this(), min, max] { self->armed_ = Range{min, max}; });
  }
  // How many datagrams were dropped (on the relay's strand; read once the peers are done).
  std::size_t dropped() const { return dropped_; }

  void stop() {
    asio::post(strand_, [self = shared_from_this()] {
      std::error_code ignored;
      self->front_.close(ignored);
      self->back_.close(ignored);
    });
  }

 private:
  struct Range {
    std::size_t min, max;
  };

  DropRelay(const asio::any_io_executor& ex, asio::ip::udp::endpoint server)
      : strand_(asio::make_strand(ex)),
        front_(strand_, {asio::ip::make_address("127.0.0.1"), 0}),
        back_(strand_, {asio::ip::make_address("127.0.0.1"), 0}),
        server_(server) {}

  void receive(asio::ip::udp::socket& socket, bool from_client) {
    auto& buf = from_client ? front_buf_ : back_buf_;
    auto& from = from_client ? front_from_ : back_from_;
    socket.async_receive_from(asio::buffer(buf), from,
                              [self = shared_from_this(), &socket, from_client](std::error_code ec, std::size_t n) {
                                if (ec == asio::error::operation_aborted || !socket.is_open()) return;
                                if (!ec) self->relay(from_client, n);
                                self->receive(socket, from_client);
                              });
  }

  void relay(bool from_client, std::size_t n) {
    std::error_code ignored;  // a full buffer is one more loss
    if (from_client) {
      client_ = front_from_;
      back_.send_to(asio::buffer(front_buf_.data(), n), server_, 0, ignored);
      return;
    }
    if (armed_ && n >= armed_->min && n <= armed_->max) {
      armed_.reset();
      ++dropped_;
      return;
    }
    if (client_) front_.send_to(asio::buffer(back_buf_.data(), n), *client_, 0, ignored);
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::ip::udp::socket front_, back_;
  asio::ip::udp::endpoint server_;
  std::optional<asio::ip::udp::endpoint> client_;
  std::optional<Range> armed_;
  std::size_t dropped_ = 0;
  std::array<std::uint8_t, 65536> front_buf_{}, back_buf_{};
  asio::ip::udp::endpoint front_from_, back_from_;
};

}  // namespace wt::endpoint::test
