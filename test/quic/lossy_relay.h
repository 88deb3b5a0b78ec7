#pragma once
// A UDP relay between one client and one server on loopback that drops,
// duplicates and reorders a given share of the datagrams in both directions,
// from a seeded generator so that a run can be repeated.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

namespace wt::quic::test {

struct Impairment {
  double drop = 0;       // share of datagrams dropped
  double duplicate = 0;  // share sent twice
  double reorder = 0;    // share held back and sent after the next one
  std::uint32_t seed = 1;
};

class LossyRelay : public std::enable_shared_from_this<LossyRelay> {
 public:
  static std::shared_ptr<LossyRelay> start(const asio::any_io_executor& ex, asio::ip::udp::endpoint server,
                                           Impairment how) {
    auto relay = std::shared_ptr<LossyRelay>(new LossyRelay(ex, server, how));
    relay->receive(relay->front_, true);
    relay->receive(relay->back_, false);
    return relay;
  }

  // Where the client sends to.
  asio::ip::udp::endpoint address() const { return front_.local_endpoint(); }
  std::uint64_t dropped() const { return dropped_; }
  // Datagrams sent on, both ways (any thread).
  std::uint64_t relayed() const { return relayed_.load(); }

  // Drops every datagram from now on, both ways: the peers fall silent to each other.
  void silence() {
    asio::post(strand_, [self = shared_from_this()] { self->how_.drop = 1.0; });
  }

  void stop() {
    asio::post(strand_, [self = shared_from_this()] {
      std::error_code ignored;
      self->front_.close(ignored);
      self->back_.close(ignored);
    });
  }

 private:
  struct Held {
    std::vector<std::uint8_t> bytes;
    bool to_server;
  };

  LossyRelay(const asio::any_io_executor& ex, asio::ip::udp::endpoint server, Impairment how)
      : strand_(asio::make_strand(ex)),
        front_(strand_, {asio::ip::make_address("127.0.0.1"), 0}),
        back_(strand_, {asio::ip::make_address("127.0.0.1"), 0}),
        server_(server),
        how_(how),
        rng_(how.seed) {
    for (auto* s : {&front_, &back_}) {
      s->set_option(asio::socket_base::receive_buffer_size(8 << 20));
      s->set_option(asio::socket_base::send_buffer_size(8 << 20));
      s->non_blocking(true);
    }
  }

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
    const auto& buf = from_client ? front_buf_ : back_buf_;
    if (from_client) client_ = front_from_;
    std::vector<std::uint8_t> bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    double r = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (r < how_.drop) {
      ++dropped_;
      return;
    }
    r -= how_.drop;
    if (r < how_.reorder && !held_) {
      held_ = Held{std::move(bytes), from_client};
      return;
    }
    r -= how_.reorder;
    send(bytes, from_client);
    if (r < how_.duplicate) send(bytes, from_client);
    if (held_) {
      send(held_->bytes, held_->to_server);
      held_.reset();
    }
  }

  void send(const std::vector<std::uint8_t>& bytes, bool to_server) {
    std::error_code ignored;  // a full buffer is one more loss
    ++relayed_;
    if (to_server) back_.send_to(asio::buffer(bytes), server_, 0, ignored);
    else if (client_) front_.send_to(asio::buffer(bytes), *client_, 0, ignored);
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::ip::udp::socket front_, back_;
  asio::ip::udp::endpoint server_;
  std::optional<asio::ip::udp::endpoint> client_;
  Impairment how_;
  std::mt19937 rng_;
  std::array<std::uint8_t, 65536> front_buf_{}, back_buf_{};
  asio::ip::udp::endpoint front_from_, back_from_;
  std::optional<Held> held_;
  std::uint64_t dropped_ = 0;
  std::atomic<std::uint64_t> relayed_{0};
};

}  // namespace wt::quic::test
