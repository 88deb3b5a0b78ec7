#pragma once
// Where an endpoint's connections run. A new connection takes a seat on the endpoint's own worker
// (the socket's reader's) unless that has more than one live connection more than the least busy
// worker, which then takes it: connections made one after another (each while the one before it
// still closes) share the reader's thread, so their packets are handled without a hand-off, and
// connections made together spread over the workers. A seat is given up
// when the connection ends (or when it was never used). Any thread: a mutex held for one pick.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "runtime/runtime.h"

namespace wt::quic::detail {

class Seats;

// One connection's place: held by the connection until it ends.
class Seat {
 public:
  Seat(std::shared_ptr<Seats> seats, std::size_t offset, asio::any_io_executor executor)
      : seats_(std::move(seats)), offset_(offset), executor_(std::move(executor)) {}
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;
  ~Seat();
  const asio::any_io_executor& executor() const { return executor_; }

 private:
  std::shared_ptr<Seats> seats_;
  std::size_t offset_;
  asio::any_io_executor executor_;
};

class Seats : public std::enable_shared_from_this<Seats> {
 public:
  // How many more live connections the reader's worker may have than the least busy one and still
  // take the next: a connection made while the one before it is still closing stays on the
  // reader's thread.
  static constexpr std::size_t kHomeSlack = 1;

  explicit Seats(asio::any_io_executor home) : home_(std::move(home)), live_(runtime::spread_width(home_), 0) {}

  std::shared_ptr<Seat> take() {
    std::size_t best = 0;
    {
      std::lock_guard lock(mu_);
      std::size_t fewest = 0;
      for (std::size_t k = 1; k < live_.size(); ++k)
        if (live_[k] < live_[fewest]) fewest = k;
      if (live_[0] > live_[fewest] + kHomeSlack) best = fewest;
      ++live_[best];
    }
    return std::make_shared<Seat>(shared_from_this(), best, runtime::spread(home_, best));
  }

 private:
  friend class Seat;
  void give_up(std::size_t offset) {
    std::lock_guard lock(mu_);
    --live_[offset];
  }

  const asio::any_io_executor home_;
  std::mutex mu_;
  std::vector<std::size_t> live_;  // guarded by mu_: seats taken, by offset from home_
};

inline Seat::~Seat() { seats_->give_up(offset_); }

}  // namespace wt::quic::detail
