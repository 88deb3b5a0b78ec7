// Packets in: the batches the endpoint's reader hands over, read into ngtcp2 a bounded number per
// turn of the strand, and the ACK that a lone request may leave to its answer.
#include <asio/defer.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include "quic/detail/clock.h"
#include "quic/detail/connection_impl.h"
#include "runtime/spin_policy.h"

namespace wt::quic::detail {
namespace {

// Packets read per turn of the connection's strand (see read_packets).
constexpr std::size_t kPacketsPerTurn = 512;

}  // namespace

void ConnectionImpl::post_packets(PacketBatch batch, bool run_here) {
  auto run = [self = shared_from_this(), batch = std::move(batch)]() mutable { self->on_packets(std::move(batch)); };
  if (run_here) asio::dispatch(strand_, std::move(run));
  else asio::post(strand_, std::move(run));
}

void ConnectionImpl::on_packets(PacketBatch batch) {
  runtime::Awake::wake_current();
  rx_queue_.push_back(std::move(batch));
  if (!rx_turn_queued_) read_packets();  // else the queued turn reaches them, in order
}

// Reads up to kPacketsPerTurn queued packets, then sends what they call for (ACKs,
// window updates). The rest waits for a later turn of the strand, so operations
// queued meanwhile (reads that free window) are not held up by a long train.
void ConnectionImpl::read_packets() {
  rx_turn_queued_ = false;
  if (!conn_ || draining_) {
    // In the closing period reads are answered with the close again, rate-limited as RFC 9000
    // section 10.2.1 asks: the 1st, 2nd, 4th, 8th ... packet since the close. Two ends that close
    // at once would otherwise answer each other's closes for the whole period. In the draining
    // period nothing is sent.
    if (conn_ && !close_packet_.empty()) {
      bool answer = false;
      for (const PacketBatch& batch : rx_queue_) {
        for (std::size_t i = 0; i < batch.packets.size(); ++i) {
          ++closing_rx_;
          answer = answer || (closing_rx_ & (closing_rx_ - 1)) == 0;
        }
      }
      if (answer) send_close_packet();
    }
    rx_queue_.clear();
    rx_next_ = 0;
    return;
  }
  std::size_t budget = kPacketsPerTurn;
  const std::uint64_t lost_before = packets_lost();
  rx_carried_data_ = false;
  // One time for the turn: its packets were received together, and the clock costs a call.
  const ngtcp2_tstamp ts = now_ts();
  while (budget > 0 && !rx_queue_.empty()) {
    const PacketBatch& batch = rx_queue_.front();
    const ngtcp2_path path = path_to(batch.from);
    for (; rx_next_ < batch.packets.size() && budget > 0; --budget) {
      std::span<const std::uint8_t> packet = batch.packets[rx_next_++];
      ngtcp2_pkt_info pi{};
      int rv = ngtcp2_conn_read_pkt(conn_.get(), &path, &pi, packet.data(), packet.size(), ts);
      ++rx_unacked_;
      if (rv != 0) {
        rx_queue_.clear();
        rx_next_ = 0;
        fail(rv);
        return;
      }
    }
    if (rx_next_ == batch.packets.size()) {
      rx_queue_.pop_front();
      rx_next_ = 0;
    }
  }
  note_packets_read(ts);
  serve_arrivals();
  apply_extends();
  if (may_hold_ack(lost_before)) arm_timer();
  else flush();
  if (!rx_queue_.empty() && !rx_turn_queued_) {
    rx_turn_queued_ = true;
    asio::defer(strand_, [self = shared_from_this()] { self->read_packets(); });
  }
}

// Whether the flush after a turn of received packets may leave the ACK to a reply, or else to the
// timer (at least kQuietTimerFloor later, see arm_timer). ngtcp2 delays the ACK of a lone packet by
// an eighth of the RTT, which on a short path is over before the turn ends, so a request and its
// answer each cost an ACK packet of their own. Held only for the one packet that came since we
// last sent, when it carried stream data or a datagram (it is ack-eliciting, so its ACK delay
// keeps the timer armed, and what else it calls for, window or stream credit or a path response,
// goes out with the ACK), declared no loss, and nothing of ours waits to be sent. A packet without
// data may call for something no timer of ngtcp2 would send (stream credit, once an ACK closed a
// stream); with more packets unacknowledged ngtcp2 decides alone, as under a bulk transfer.
bool ConnectionImpl::may_hold_ack(std::uint64_t lost_before) {
  return handshake_done_ && rx_unacked_ == 1 && rx_carried_data_ && packets_lost() == lost_before &&
         !has_data_to_send();
}

std::uint64_t ConnectionImpl::packets_lost() const {
  ngtcp2_conn_info info;
  ngtcp2_conn_get_conn_info2(conn_.get(), &info);
  return info.pkt_lost;
}

}  // namespace wt::quic::detail
