// Datagrams (RFC 9221): the bounded queue of received ones and its readers, and the bounded queue
// of outgoing ones (behind a mutex: send_datagram runs on any thread).
#include <asio/defer.hpp>

#include "quic/detail/connection_impl.h"

namespace wt::quic::detail {
namespace {

// What a queued datagram costs beyond its payload (its vector and the allocator's header): counted
// against the datagram receive buffer, so that empty or tiny datagrams cannot pile up unbounded.
constexpr std::size_t kDatagramCost = 64;

}  // namespace

// The newcomer is queued first and the oldest are dropped until the total fits. With a buffer of
// 1000, payloads of 400 cost 464 each: the third makes 1392, so the first goes and 928 remain. A
// datagram costing more than the whole buffer empties the queue, itself included.
int ConnectionImpl::on_recv_datagram(const std::uint8_t* data, std::size_t len) {
  rx_carried_data_ = true;
  if (transport_.datagram_receive_buffer == 0) return 0;
  dgram_in_.emplace_back(data, data + len);
  dgram_in_bytes_ += len + kDatagramCost;
  rx_held_.fetch_add(len + kDatagramCost, std::memory_order_relaxed);
  while (dgram_in_bytes_ > transport_.datagram_receive_buffer && !dgram_in_.empty()) {
    (void)pop_datagram();
    counters_.datagrams_dropped_incoming.fetch_add(1, std::memory_order_relaxed);
  }
  serve_datagram_readers();
  return 0;
}

// The queue must not be empty. Both byte counts drop by what the arrival added, read from the
// moved-out payload.
Bytes ConnectionImpl::pop_datagram() {
  Bytes d = std::move(dgram_in_.front());
  dgram_in_.pop_front();
  dgram_in_bytes_ -= d.size() + kDatagramCost;
  rx_held_.fetch_sub(d.size() + kDatagramCost, std::memory_order_relaxed);
  return d;
}

void ConnectionImpl::serve_datagram_readers() {
  while (!dgram_in_.empty()) {
    // A reader is claimed before anything is popped, so without one the datagram stays queued.
    auto w = dgram_readers_.claim_next();
    if (!w) break;
    hand_over(w, DatagramResult(pop_datagram()), shared_from_this(), [](ConnectionImpl& self, DatagramResult&& back) {
      self.unpop_datagram(std::move(*back));
      self.serve_datagram_readers();
    });
  }
}

// Goes back to the front to keep arrival order, and is counted again because popping had
// subtracted it.
void ConnectionImpl::unpop_datagram(Bytes d) {
  dgram_in_bytes_ += d.size() + kDatagramCost;
  rx_held_.fetch_add(d.size() + kDatagramCost, std::memory_order_relaxed);
  dgram_in_.push_front(std::move(d));
}

void ConnectionImpl::read_datagram(std::shared_ptr<Pending<DatagramResult>> p) {
  // Datagrams that arrived before the connection ended can still be read; the error is reported
  // once none are left.
  if (error_ && dgram_in_.empty()) {
    complete(p, DatagramResult(Err(*error_)));
    return;
  }
  dgram_readers_.push(std::move(p));
  serve_datagram_readers();
}

Result<void, SendDatagramError> ConnectionImpl::send_datagram(Bytes payload) {
  if (transport_.datagram_send_buffer == 0) return Err(SendDatagramError{SendDatagramError::Kind::Disabled, {}});
  {
    // The loss is read from a copy guarded by this mutex, since callers may be off the strand that
    // owns the connection's error.
    std::lock_guard lock(dgram_mu_);
    if (lost_for_datagrams_)
      return Err(SendDatagramError{SendDatagramError::Kind::ConnectionLost, lost_for_datagrams_});
  }
  if (peer_max_dgram_.load(std::memory_order_relaxed) == 0)
    return Err(SendDatagramError{SendDatagramError::Kind::UnsupportedByPeer, {}});
  if (payload.size() > max_dgram_.load(std::memory_order_relaxed))
    return Err(SendDatagramError{SendDatagramError::Kind::TooLarge, {}});
  {
    std::lock_guard lock(dgram_mu_);
    dgram_out_bytes_ += payload.size();
    dgram_out_.push_back(std::move(payload));
    // The newest datagram stays even if it alone exceeds the buffer. With a buffer of 1000, adding
    // 500 behind a queued 600 drops the 600.
    while (dgram_out_bytes_ > transport_.datagram_send_buffer && dgram_out_.size() > 1) {
      dgram_out_bytes_ -= dgram_out_.front().size();
      dgram_out_.pop_front();
      counters_.datagrams_dropped_outgoing.fetch_add(1, std::memory_order_relaxed);
    }
  }
  schedule_flush();
  return {};
}

std::optional<std::size_t> ConnectionImpl::max_datagram_size() const {
  // No value means the peer accepts no datagrams. Otherwise the size follows the path: 1200-byte
  // packets less 44 bytes of overhead leave 1156, unless the peer's limit is lower.
  if (peer_max_dgram_.load(std::memory_order_relaxed) == 0) return std::nullopt;
  return max_dgram_.load(std::memory_order_relaxed);
}

}  // namespace wt::quic::detail
