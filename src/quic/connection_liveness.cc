// How a connection learns that its peer is gone before the idle timeout: keep-alive PINGs
// (RFC 9000 section 10.1.2) with a deadline for the peer's answer, and ICMP port unreachable
// for a peer whose port closed (its process ended).
#include <algorithm>
#include <cstring>

#include <asio/post.hpp>

#include "quic/detail/connection_impl.h"
#include "quic/detail/endpoint_impl.h"
#include "quic/detail/udp_errors.h"

namespace wt::quic::detail {
namespace {

// PTOs the peer gets to answer a keep-alive PING, as many as RFC 9000 section 10.1 makes the
// least idle timeout: the PING, and two probes for it, may be lost before the peer counts as gone.
constexpr ngtcp2_duration kAnswerPtos = 3;
// How soon a deadline that passed with packets still unread is looked at again.
constexpr ngtcp2_duration kRecheckAfterUnread = NGTCP2_MILLISECONDS;

ngtcp2_duration to_duration(std::chrono::milliseconds ms) {
  return static_cast<ngtcp2_duration>(ms.count()) * NGTCP2_MILLISECONDS;
}

// Whether `quoted` (the start of a packet) carries `cid` as its destination connection ID at
// `offset`; a quote too short to show it counts as a match.
bool carries_cid(const std::vector<std::uint8_t>& quoted, std::size_t offset, const ngtcp2_cid& cid) {
  if (quoted.size() < offset + cid.datalen) return true;
  return std::memcmp(quoted.data() + offset, cid.data, cid.datalen) == 0;
}

}  // namespace

void ConnectionImpl::apply_keep_alive() {
  if (transport_.keep_alive.count() > 0) ngtcp2_conn_set_keep_alive_timeout(conn_.get(), to_duration(transport_.keep_alive));
}

void ConnectionImpl::note_packets_read(ngtcp2_tstamp ts) {
  if (transport_.keep_alive.count() <= 0) return;
  // Packets ngtcp2 discarded (undecryptable, say) are no sign of the peer.
  ngtcp2_conn_info info;
  ngtcp2_conn_get_conn_info2(conn_.get(), &info);
  if (info.pkt_recv == packets_taken_) return;
  packets_taken_ = info.pkt_recv;
  last_rx_ts_ = ts;
}

ngtcp2_tstamp ConnectionImpl::liveness_deadline() const {
  // Before the handshake is done its own timeout applies.
  if (transport_.keep_alive.count() <= 0 || !handshake_done_ || draining_ || last_rx_ts_ == 0) return UINT64_MAX;
  // The PING goes out at most one interval after the peer was last heard; its answer takes less
  // than a PTO (which includes the peer's ACK delay).
  const ngtcp2_tstamp deadline =
      last_rx_ts_ + to_duration(transport_.keep_alive) + kAnswerPtos * ngtcp2_conn_get_pto2(conn_.get());
  return std::max(deadline, liveness_recheck_);
}

bool ConnectionImpl::liveness_lost(ngtcp2_tstamp now) {
  if (now < liveness_deadline()) return false;
  // Packets not read yet (a busy worker, a starved reader) may be the peer's answer: look again
  // once they had their turn, rather than end a connection whose peer is there.
  if (!rx_queue_.empty() || endpoint_->has_unread_packets()) {
    liveness_recheck_ = now + kRecheckAfterUnread;
    return false;
  }
  enter_closed(ConnectionError::of(ConnectionError::Kind::TimedOut), false, nullptr);
  finish_draining();
  return true;
}

bool ConnectionImpl::sends_to(const SockAddr& peer) const { return same_address(remote_, peer); }

void ConnectionImpl::on_port_unreachable(std::vector<std::uint8_t> quoted) {
  asio::post(strand_, [self = shared_from_this(), quoted = std::move(quoted)] { self->refused_by_peer_port(quoted); });
}

// A report is taken only for a packet this connection sent, so one forged by someone who knows
// the address pair alone (RFC 9000 section 21.13 warns of such) ends nothing. The packet's
// destination connection ID is the peer's, the one we send to (or, from a client early in the
// handshake, the one it chose itself).
bool ConnectionImpl::quotes_own_packet(const std::vector<std::uint8_t>& quoted) const {
  if (quoted.empty()) return true;
  const bool long_header = (quoted[0] & 0x80) != 0;
  // Long header: flags, version (4 bytes), DCID length, DCID (RFC 9000 section 17.2).
  if (long_header && quoted.size() < 6) return true;
  const std::size_t offset = long_header ? 6 : 1;
  const auto matches = [&](const ngtcp2_cid* cid) {
    if (cid == nullptr || (long_header && quoted[5] != cid->datalen)) return false;
    return carries_cid(quoted, offset, *cid);
  };
  if (matches(ngtcp2_conn_get_dcid2(conn_.get()))) return true;
  return !server_ && matches(ngtcp2_conn_get_client_initial_dcid2(conn_.get()));
}

void ConnectionImpl::refused_by_peer_port(const std::vector<std::uint8_t>& quoted) {
  if (!conn_ || error_ || draining_ || !quotes_own_packet(quoted)) return;
  // Nothing listens there: no close to send, no closing period to wait through.
  enter_closed(ConnectionError::of(ConnectionError::Kind::Refused), false, nullptr);
  finish_draining();
}

}  // namespace wt::quic::detail
