#include "quic/detail/connection_impl.h"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <asio/bind_executor.hpp>
#include <asio/defer.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include "quic/detail/endpoint_impl.h"
#include "quic/detail/tls_session.h"
#include "quic/detail/tls_transport_parameters.h"

namespace wt::quic::detail {
namespace {

constexpr std::uint64_t kMaxVarint = (std::uint64_t{1} << 62) - 1;
// Largest DATAGRAM frame we accept (RFC 9221 section 3); the receive buffer bounds
// how many are kept.
constexpr std::uint64_t kMaxDatagramFrame = 65535;
// Bytes of a short-header packet around a DATAGRAM payload: first byte, the
// longest connection ID, the longest packet number, the AEAD tag, frame type and
// a two-byte length (RFC 9000 section 17.3, RFC 9221 section 4).
constexpr std::size_t kDatagramOverhead = 1 + NGTCP2_MAX_CIDLEN + 4 + 16 + 1 + 2;
// Packets per GSO train (the kernel's UDP_MAX_SEGMENTS is 64).
constexpr std::size_t kMaxTrain = 64;
// Trains per flush before yielding the strand to other work.
constexpr int kTrainsPerFlush = 16;
constexpr std::size_t kMaxVecs = 16;
// Turns of the strand a scheduled flush waits at most while stream writes keep arriving.
constexpr int kMaxFlushWaits = 16;
// The earliest a connection with nothing to send wakes for its timer (see arm_timer).
constexpr ngtcp2_duration kQuietTimerFloor = NGTCP2_MILLISECONDS;
// How far a close moves the clock past pacing waits to send what was written before it.
constexpr ngtcp2_duration kCloseUnpacedLead = 10 * NGTCP2_MILLISECONDS;
// Packets read per turn of the connection's strand (see read_packets).
constexpr std::size_t kPacketsPerTurn = 512;
// Received stream bytes are appended to the last buffer of the stream up to its
// capacity. The first buffer of a stream holds 64 KiB (RecvState::next_chunk);
// while the reader lags (a full buffer is still unread when another is needed)
// each new buffer is twice as large, up to kMaxRecvChunk and to the latest read's
// `max`, so one read hands over more and a buffer still goes out whole, uncopied.
constexpr std::size_t kMaxRecvChunk = 1024 * 1024;
// A finished stream nobody reads gives back the unused room of its last buffer when more than this
// is left unused (see on_recv_stream_data).
constexpr std::size_t kMaxFinishedSlack = 4096;
// What a queued datagram costs beyond its payload (its vector and the allocator's header): counted
// against the datagram receive buffer, so that empty or tiny datagrams cannot pile up unbounded.
constexpr std::size_t kDatagramCost = 64;

ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void random_bytes(std::uint8_t* out, std::size_t n) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, out, n) != 0) {
    // gnutls_rnd fails only when the system RNG is unusable; fall back to nonce quality.
    (void)gnutls_rnd(GNUTLS_RND_NONCE, out, n);
  }
}

ConnectionImpl* self_of(void* user_data) { return static_cast<ConnectionImpl*>(user_data); }

// --- ngtcp2 trampolines: cast, call the member, map the result ---
int cb_recv_stream_data(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t offset, const uint8_t* data,
                        size_t len, void* ud, void*) {
  return self_of(ud)->on_recv_stream_data(flags, id, offset, data, len);
}
int cb_acked(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len, void* ud, void*) {
  return self_of(ud)->on_acked(id, offset, len);
}
int cb_stream_open(ngtcp2_conn*, int64_t id, void* ud) { return self_of(ud)->on_stream_open(id); }
int cb_stream_close(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t code, void* ud, void*) {
  return self_of(ud)->on_stream_close(flags, id, code);
}
int cb_stream_reset(ngtcp2_conn*, int64_t id, uint64_t, uint64_t code, void* ud, void*) {
  return self_of(ud)->on_stream_reset(id, code);
}
int cb_stop_sending(ngtcp2_conn*, int64_t id, uint64_t code, void* ud, void*) {
  return self_of(ud)->on_stop_sending(id, code);
}
int cb_extend_bidi(ngtcp2_conn*, uint64_t, void* ud) { return self_of(ud)->on_extend_max_streams(true); }
int cb_extend_uni(ngtcp2_conn*, uint64_t, void* ud) { return self_of(ud)->on_extend_max_streams(false); }
int cb_extend_stream_data(ngtcp2_conn*, int64_t id, uint64_t, void* ud, void*) {
  return self_of(ud)->on_extend_max_stream_data(id);
}
int cb_handshake_completed(ngtcp2_conn*, void* ud) { return self_of(ud)->on_handshake_completed(); }
int cb_recv_datagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t len, void* ud) {
  return self_of(ud)->on_recv_datagram(data, len);
}
void cb_rand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }
int cb_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, ngtcp2_stateless_reset_token* token, size_t len, void* ud) {
  return self_of(ud)->on_new_cid(cid, token, len);
}
int cb_remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) { return self_of(ud)->on_remove_cid(cid); }
int cb_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset2*, void* ud) {
  return self_of(ud)->on_stateless_reset();
}
int cb_lost_datagram(ngtcp2_conn*, uint64_t, void* ud) { return self_of(ud)->on_lost_datagram(); }
ngtcp2_ssize cb_write_pkt(ngtcp2_conn*, ngtcp2_path* path, ngtcp2_pkt_info* pi, uint8_t* dest, size_t destlen,
                          ngtcp2_tstamp ts, void* ud) {
  return self_of(ud)->write_one(path, pi, dest, destlen, ts);
}
ngtcp2_conn* cb_get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<ConnectionImpl*>(ref->user_data)->conn(); }

ngtcp2_callbacks make_callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data2 = ngtcp2_crypto_get_path_challenge_data2_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = cb_rand;
  cb.get_new_connection_id2 = cb_new_cid;
  cb.remove_connection_id = cb_remove_cid;
  cb.recv_stream_data = cb_recv_stream_data;
  cb.acked_stream_data_offset = cb_acked;
  cb.stream_open = cb_stream_open;
  cb.stream_close = cb_stream_close;
  cb.stream_reset = cb_stream_reset;
  cb.recv_stop_sending = cb_stop_sending;
  cb.extend_max_local_streams_bidi = cb_extend_bidi;
  cb.extend_max_local_streams_uni = cb_extend_uni;
  cb.extend_max_stream_data = cb_extend_stream_data;
  cb.handshake_completed = cb_handshake_completed;
  cb.recv_datagram = cb_recv_datagram;
  cb.recv_stateless_reset2 = cb_stateless_reset;
  cb.lost_datagram = cb_lost_datagram;
  return cb;
}

// The settings of the transport values; where ngtcp2 has no exact knob the
// nearest behaviour is chosen, as noted.
ngtcp2_settings make_settings(const TransportConfig& t) {
  ngtcp2_settings s;
  ngtcp2_settings_default(&s);
  s.initial_ts = now_ts();
  s.initial_rtt = static_cast<ngtcp2_duration>(t.initial_rtt.count()) * NGTCP2_MILLISECONDS;
  // ngtcp2 starts at 1200 bytes (NGTCP2_MAX_UDP_PAYLOAD_SIZE) and probes the
  // sizes below, largest first, up to max_tx_udp_payload_size. Its probe list
  // replaces the 20-byte search granularity; it has no re-search timer, and
  // handles a black hole by falling back to 1200 bytes.
  static const std::uint16_t probes[] = {1452, 1432, 1400, 1372, 1350, 1300, 1280, 1250};
  s.max_tx_udp_payload_size = t.max_mtu;
  s.pmtud_probes = probes;
  s.pmtud_probeslen = sizeof probes / sizeof probes[0];
  if (t.max_mtu <= NGTCP2_MAX_UDP_PAYLOAD_SIZE) s.no_pmtud = 1;
  switch (t.congestion) {
    case CongestionControl::Cubic: s.cc_algo = NGTCP2_CC_ALGO_CUBIC; break;
    case CongestionControl::NewReno: s.cc_algo = NGTCP2_CC_ALGO_RENO; break;
    case CongestionControl::Bbr: s.cc_algo = NGTCP2_CC_ALGO_BBR; break;
  }
  // A stream's window grows from stream_receive_window while its reader keeps up (ngtcp2 doubles it
  // when two of its updates go out within two round trips), never beyond the connection's; the
  // connection window stays fixed (its maximum is its initial value).
  s.max_stream_window =
      std::max(t.stream_receive_window, std::min(t.max_stream_receive_window, t.receive_window));
  s.max_window = t.receive_window;
  // Without a handshake limit of its own, the idle timeout bounds the handshake too.
  const std::chrono::milliseconds handshake = t.handshake_timeout.count() > 0 ? t.handshake_timeout : t.idle_timeout;
  s.handshake_timeout = handshake.count() > 0 ? static_cast<ngtcp2_duration>(handshake.count()) * NGTCP2_MILLISECONDS
                                              : UINT64_MAX;
  return s;
}

ngtcp2_transport_params make_params(const TransportConfig& t) {
  ngtcp2_transport_params p;
  ngtcp2_transport_params_default(&p);
  p.initial_max_streams_bidi = t.max_concurrent_bidi_streams;
  p.initial_max_streams_uni = t.max_concurrent_uni_streams;
  p.initial_max_stream_data_bidi_local = t.stream_receive_window;
  p.initial_max_stream_data_bidi_remote = t.stream_receive_window;
  p.initial_max_stream_data_uni = t.stream_receive_window;
  p.initial_max_data = std::min(t.receive_window, kMaxVarint);
  p.max_idle_timeout = static_cast<ngtcp2_duration>(t.idle_timeout.count()) * NGTCP2_MILLISECONDS;
  p.max_datagram_frame_size = t.datagram_receive_buffer > 0 ? kMaxDatagramFrame : 0;
  p.active_connection_id_limit = 8;
  return p;
}

ngtcp2_cid random_cid() {
  ngtcp2_cid cid;
  cid.datalen = kCidLength;
  random_bytes(cid.data, kCidLength);
  return cid;
}

std::string cid_key(const std::uint8_t* data, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

std::string reason_text(const ngtcp2_ccerr& e) {
  return e.reason ? std::string(reinterpret_cast<const char*>(e.reason), e.reasonlen) : std::string();
}

template <class T, class Container>
void deliver_all(Container& waiters, const T& value) {
  for (auto& w : waiters)
    if (w->claim()) w->deliver(value);
  waiters.clear();
}

}  // namespace

ConnectionImpl::ConnectionImpl(std::shared_ptr<EndpointImpl> endpoint, Strand strand, SockAddr local,
                               SockAddr remote, TransportConfig transport)
    : endpoint_(std::move(endpoint)),
      strand_(std::move(strand)),
      timer_(strand_),
      local_(local),
      remote_(remote),
      transport_(transport) {
  registry_ = &ContextRegistry::of(strand_.get_inner_executor());
  registry_->add(this);
  std::lock_guard lock(endpoint_->mu_);
  ++endpoint_->connections_;
}

ConnectionImpl::~ConnectionImpl() {
  registry_->remove(this);
  for (auto& cid : cids_) endpoint_->remove_cid(cid);
  if (session_) gnutls_deinit(session_);
  if (conn_) ngtcp2_conn_del(conn_);
  leave_endpoint();
}

asio::ip::udp::endpoint ConnectionImpl::remote_endpoint() const {
  asio::ip::udp::endpoint ep;
  std::memcpy(ep.data(), remote_.get(), std::min<std::size_t>(remote_.len, sizeof(sockaddr_in6)));
  ep.resize(remote_.len);
  return ep;
}

asio::ip::udp::endpoint ConnectionImpl::local_endpoint() const {
  asio::ip::udp::endpoint ep;
  std::memcpy(ep.data(), local_.get(), std::min<std::size_t>(local_.len, sizeof(sockaddr_in6)));
  ep.resize(local_.len);
  return ep;
}

Result<void, std::string> ConnectionImpl::init_client(const ClientParams& params) {
  server_ = false;
  ngtcp2_cid dcid = random_cid(), scid = random_cid();
  ngtcp2_path path{{const_cast<sockaddr*>(local_.get()), local_.len},
                   {const_cast<sockaddr*>(remote_.get()), remote_.len}, nullptr};
  ngtcp2_callbacks cb = make_callbacks(false);
  ngtcp2_settings settings = make_settings(transport_);
  settings.qlog_write = open_qlog(dcid);
  ngtcp2_transport_params tp = make_params(transport_);
  int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &tp, nullptr,
                                  this);
  if (rv != 0) return Err(std::string(ngtcp2_strerror(rv)));
  apply_keep_alive();
  rv = gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv != 0) return Err(std::string(gnutls_strerror(rv)));
  if (ngtcp2_crypto_gnutls_configure_client_session(session_) != 0) return Err(std::string("TLS set-up failed"));
  tls_config_ = params.tls;
  auto configured = params.tls->configure(session_, params.server_name);
  if (!configured) return Err(configured.error().text());
  conn_ref_.get_conn = cb_get_conn;
  conn_ref_.user_data = this;
  gnutls_session_set_ptr(session_, &conn_ref_);
  ngtcp2_conn_set_tls_native_handle(conn_, session_);
  std::string key = cid_key(scid.data, scid.datalen);
  endpoint_->add_cid(key, shared_from_this());
  cids_.push_back(key);
  return {};
}

Result<void, std::string> ConnectionImpl::init_server(const ServerParams& params, const ngtcp2_pkt_hd& hd) {
  server_ = true;
  ngtcp2_cid scid = random_cid();
  ngtcp2_path path{{const_cast<sockaddr*>(local_.get()), local_.len},
                   {const_cast<sockaddr*>(remote_.get()), remote_.len}, nullptr};
  ngtcp2_callbacks cb = make_callbacks(true);
  ngtcp2_settings settings = make_settings(transport_);
  settings.qlog_write = open_qlog(hd.dcid);
  ngtcp2_transport_params tp = make_params(transport_);
  tp.original_dcid = hd.dcid;
  tp.original_dcid_present = 1;
  tp.stateless_reset_token_present = 1;
  if (ngtcp2_crypto_generate_stateless_reset_token(tp.stateless_reset_token, endpoint_->reset_secret(), 32,
                                                   &scid) != 0)
    return Err(std::string("stateless reset token"));
  int rv = ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &path, hd.version, &cb, &settings, &tp, nullptr, this);
  if (rv != 0) return Err(std::string(ngtcp2_strerror(rv)));
  apply_keep_alive();
  rv = gnutls_init(&session_, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv != 0) return Err(std::string(gnutls_strerror(rv)));
  if (ngtcp2_crypto_gnutls_configure_server_session(session_) != 0) return Err(std::string("TLS set-up failed"));
  require_transport_parameters(session_);
  tls_config_ = params.tls;
  auto configured = params.tls->configure(session_);
  if (!configured) return Err(configured.error().text());
  conn_ref_.get_conn = cb_get_conn;
  conn_ref_.user_data = this;
  gnutls_session_set_ptr(session_, &conn_ref_);
  ngtcp2_conn_set_tls_native_handle(conn_, session_);
  const ngtcp2_cid* own[] = {&scid, &hd.dcid};
  for (const ngtcp2_cid* c : own) {
    std::string key = cid_key(c->data, c->datalen);
    endpoint_->add_cid(key, shared_from_this());
    cids_.push_back(key);
  }
  return {};
}

void ConnectionImpl::start() {
  asio::post(strand_, [self = shared_from_this()] { self->flush(); });
}

// ---------------------------------------------------------------------------
// Packets in

void ConnectionImpl::post_packets(PacketBatch batch, bool run_here) {
  auto run = [self = shared_from_this(), batch = std::move(batch)]() mutable { self->on_packets(std::move(batch)); };
  if (run_here) asio::dispatch(strand_, std::move(run));
  else asio::post(strand_, std::move(run));
}

void ConnectionImpl::on_packets(PacketBatch batch) {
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
    ngtcp2_path path{{const_cast<sockaddr*>(local_.get()), local_.len},
                     {const_cast<sockaddr*>(batch.from.get()), batch.from.len}, nullptr};
    for (; rx_next_ < batch.packets.size() && budget > 0; --budget) {
      std::span<const std::uint8_t> packet = batch.packets[rx_next_++];
      ngtcp2_pkt_info pi{};
      int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, packet.data(), packet.size(), ts);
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

// ---------------------------------------------------------------------------
// Packets out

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
  ngtcp2_conn_get_conn_info2(conn_, &info);
  return info.pkt_lost;
}

void ConnectionImpl::schedule_flush() {
  if (flush_posted_.exchange(true)) return;
  asio::defer(strand_, [self = shared_from_this()] { self->run_scheduled_flush(); });
}

// Tasks on this strand that write one message after another (a queue of small writes) hand over
// one write per turn. While writes keep arriving, the flush waits a turn for the next one (at most
// kMaxFlushWaits turns), so that they leave in full packets instead of a packet each.
void ConnectionImpl::run_scheduled_flush() {
  if (writes_unflushed_ > 0 && flush_waits_ < kMaxFlushWaits) {
    writes_unflushed_ = 0;
    ++flush_waits_;
    asio::defer(strand_, [self = shared_from_this()] { self->run_scheduled_flush(); });
    return;
  }
  writes_unflushed_ = 0;
  flush_waits_ = 0;
  flush_posted_ = false;
  flush();
}

void ConnectionImpl::on_writable() {
  asio::defer(strand_, [self = shared_from_this()] {
    self->send_blocked_ = false;
    self->flush();
  });
}

void ConnectionImpl::flush(ngtcp2_tstamp unpaced_at) {
  if (!conn_ || draining_ || send_blocked_) return;
  if (!pending_tx_.empty()) {
    SendResult r = send_datagrams(endpoint_->fd(), endpoint_->caps(), remote_, pending_tx_, pending_gso_);
    if (r == SendResult::Failed) endpoint_->socket_error_seen();  // the error may announce an ICMP report
    if (r == SendResult::WouldBlock) {
      send_blocked_ = true;
      endpoint_->wait_writable(weak_from_this());
      return;
    }
    pending_tx_.clear();
  }
  const bool gso = endpoint_->caps().gso.load(std::memory_order_relaxed);
  const std::size_t max_pkts = gso ? kMaxTrain : 1;
  const std::size_t path_max = ngtcp2_conn_get_path_max_tx_udp_payload_size2(conn_);
  const std::size_t max_udp = ngtcp2_conn_get_max_tx_udp_payload_size2(conn_);
  if (tx_buf_.size() < kMaxTrain * std::max<std::size_t>(max_udp, 1500)) tx_buf_.resize(kMaxTrain * std::max<std::size_t>(max_udp, 1500));
  for (int trains = 0;; ++trains) {
    if (trains == kTrainsPerFlush) {
      schedule_flush();
      break;
    }
    const ngtcp2_tstamp ts = unpaced_at != 0 ? unpaced_at : now_ts();
    std::size_t buflen = std::min(max_pkts * path_max, ngtcp2_conn_get_send_quantum2(conn_));
    buflen = std::max(buflen, max_udp);
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    std::size_t gso_size = 0;
    ngtcp2_ssize n = ngtcp2_conn_write_aggregate_pkt2(conn_, &ps.path, &pi, tx_buf_.data(), buflen, &gso_size,
                                                      cb_write_pkt, max_pkts, ts);
    if (n < 0) {
      if (unpaced_at != 0) break;  // the close follows anyway
      fail(static_cast<int>(n));
      return;
    }
    if (unpaced_at == 0) ngtcp2_conn_update_pkt_tx_time(conn_, ts);
    if (n == 0) break;
    rx_unacked_ = 0;  // a packet carries the ACK of what came before, once it is due
    SockAddr to;
    std::memcpy(&to.storage, ps.path.remote.addr, ps.path.remote.addrlen);
    to.len = ps.path.remote.addrlen;
    std::span<const std::uint8_t> train(tx_buf_.data(), static_cast<std::size_t>(n));
    SendResult r = send_datagrams(endpoint_->fd(), endpoint_->caps(), to, train, gso_size);
    if (r == SendResult::Failed) endpoint_->socket_error_seen();
    if (r == SendResult::WouldBlock) {
      pending_tx_.assign(train.begin(), train.end());
      pending_gso_ = gso_size;
      send_blocked_ = true;
      endpoint_->wait_writable(weak_from_this());
      break;
    }
  }
  publish_stats();
  arm_timer();
}

ngtcp2_ssize ConnectionImpl::write_one(ngtcp2_path* path, ngtcp2_pkt_info* pi, std::uint8_t* dest,
                                       std::size_t destlen, ngtcp2_tstamp ts) {
  for (int guard = 0; guard < 4096; ++guard) {
    if (dgram_inflight_.empty()) {
      std::lock_guard lock(dgram_mu_);
      if (!dgram_out_.empty()) {
        dgram_inflight_ = std::move(dgram_out_.front());
        dgram_out_bytes_ -= dgram_inflight_.size();
        dgram_out_.pop_front();
      }
    }
    if (!dgram_inflight_.empty() && handshake_done_) {
      ngtcp2_vec v{dgram_inflight_.data(), dgram_inflight_.size()};
      int accepted = 0;
      ngtcp2_ssize n = ngtcp2_conn_writev_datagram(conn_, path, pi, dest, destlen, &accepted,
                                                   NGTCP2_WRITE_DATAGRAM_FLAG_MORE, dgram_id_++, &v, 1, ts);
      if (accepted) {
        payload_sent_ += dgram_inflight_.size();
        dgram_inflight_.clear();
      }
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (n == NGTCP2_ERR_INVALID_ARGUMENT) {  // cannot fit any packet: dropped
        counters_.datagrams_dropped_outgoing.fetch_add(1, std::memory_order_relaxed);
        dgram_inflight_.clear();
        continue;
      }
      return n;
    }
    StreamState* s = next_to_send();
    ngtcp2_vec vecs[kMaxVecs];
    std::size_t nvec = 0, covered = 0;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    std::int64_t id = -1;
    if (s) {
      SendState& ss = *s->send;
      id = s->id;
      std::size_t idx = ss.cursor, off = ss.cursor_off;
      while (idx < ss.chunks.size() && nvec < kMaxVecs) {
        const SharedBytes& c = ss.chunks[idx];
        if (off < c.size()) {
          vecs[nvec].base = const_cast<std::uint8_t*>(c.view.data() + off);
          vecs[nvec].len = c.size() - off;
          covered += vecs[nvec].len;
          ++nvec;
        }
        ++idx;
        off = 0;
      }
      flags |= NGTCP2_WRITE_STREAM_FLAG_MORE;
      if (ss.fin_queued && ss.sent + covered == ss.written) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize ndatalen = -1;
    ngtcp2_ssize n =
        ngtcp2_conn_writev_stream(conn_, path, pi, dest, destlen, &ndatalen, flags, id, vecs, nvec, ts);
    // Whatever happened, a stream taken from the schedule goes back if it still
    // has something to send (blocked or reset ones do not): to the end of its
    // level once it sent bytes, else to the front, keeping its turn.
    struct Requeue {
      ConnectionImpl* self;
      StreamState* s;
      std::uint64_t sent_before;
      ~Requeue() {
        if (s) self->schedule(*s, s->send->sent == sent_before);
      }
    } requeue{this, s, s ? s->send->sent : 0};
    if (n < 0) {
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED && s) {
        s->send->blocked = true;
        continue;
      }
      if ((n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) && s) {
        s->send->reset = true;  // nothing more can go out on it
        continue;
      }
      if (n == NGTCP2_ERR_WRITE_MORE && s) {
        advance(*s->send, static_cast<std::size_t>(ndatalen));
        if (flags & NGTCP2_WRITE_STREAM_FLAG_FIN && static_cast<std::size_t>(ndatalen) == covered)
          s->send->fin_sent = true;
        continue;
      }
      return n;
    }
    if (s && ndatalen >= 0) {
      advance(*s->send, static_cast<std::size_t>(ndatalen));
      if (flags & NGTCP2_WRITE_STREAM_FLAG_FIN && static_cast<std::size_t>(ndatalen) == covered)
        s->send->fin_sent = true;
    }
    return n;
  }
  return 0;
}

void ConnectionImpl::send_close_packet() {
  if (close_packet_.empty()) return;
  (void)send_datagrams(endpoint_->fd(), endpoint_->caps(), remote_, close_packet_, 0);
}

void ConnectionImpl::arm_timer() {
  if (!conn_ || draining_) return;
  ngtcp2_tstamp expiry = std::min(ngtcp2_conn_get_expiry2(conn_), liveness_deadline());
  if (expiry == UINT64_MAX) return;
  // With nothing of ours waiting to be sent, what falls due soon is an ACK (of a lone packet, or
  // held, see may_hold_ack), a pacing slot or a loss timer: none is harmed by a millisecond's
  // wait, and a reply written meanwhile carries the ACK. Setting the reactor's clock for each
  // packet costs more than the packet.
  if (handshake_done_ && !has_data_to_send()) expiry = std::max(expiry, now_ts() + kQuietTimerFloor);
  // A wait that ends no later than the new expiry is kept: when it fires,
  // on_timer handles whatever is due by then and arms again. Re-arming on every
  // flush would restart the wait, and wake the reactor, for each packet train.
  if (timer_armed_ && armed_expiry_ <= expiry) return;
  timer_armed_ = true;
  armed_expiry_ = expiry;
  timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
  // The timer holds no strong reference: a connection lives while a handle,
  // the accept queue or an operation in flight needs it.
  timer_.async_wait(asio::bind_executor(strand_, [weak = weak_from_this()](std::error_code ec) {
    if (auto self = weak.lock(); self && !ec) {
      self->timer_armed_ = false;
      self->on_timer();
    }
  }));
}

bool ConnectionImpl::has_data_to_send() {
  if (!dgram_inflight_.empty()) return true;
  for (const auto& level : schedule_)
    if (!level.second.empty()) return true;
  std::lock_guard lock(dgram_mu_);
  return !dgram_out_.empty();
}

void ConnectionImpl::on_timer() {
  if (!conn_) return;
  if (draining_) {
    finish_draining();
    return;
  }
  ngtcp2_tstamp now = now_ts();
  if (liveness_lost(now)) return;
  if (now < ngtcp2_conn_get_expiry2(conn_)) {  // a kept wait that ended early
    arm_timer();
    return;
  }
  int rv = ngtcp2_conn_handle_expiry(conn_, now);
  if (rv != 0) {
    fail(rv);
    return;
  }
  flush();
}

void ConnectionImpl::publish_stats() {
  ngtcp2_conn_info info;
  ngtcp2_conn_get_conn_info2(conn_, &info);
  rtt_us_.store(static_cast<std::int64_t>(info.smoothed_rtt / 1000), std::memory_order_relaxed);
  counters_.publish(info, payload_sent_);
  std::size_t path_max = ngtcp2_conn_get_path_max_tx_udp_payload_size2(conn_);
  std::uint64_t peer = peer_max_dgram_.load(std::memory_order_relaxed);
  std::size_t size = 0;
  if (peer > 3 && path_max > kDatagramOverhead)
    size = static_cast<std::size_t>(std::min<std::uint64_t>(path_max - kDatagramOverhead, peer - 3));
  max_dgram_.store(size, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Errors and closing

ConnectionError ConnectionImpl::error_for_crypto_failure() {
  std::uint8_t alert = ngtcp2_conn_get_tls_alert2(conn_);
  std::string reason = tls_failure_reason(session_);
  if (reason.empty()) {
    const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
    reason = name ? name : "TLS handshake failed";
  }
  return ConnectionError::transport(NGTCP2_CRYPTO_ERROR | alert, std::move(reason));
}

void ConnectionImpl::fail(int rv) {
  switch (rv) {
    case NGTCP2_ERR_IDLE_CLOSE:
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT: {
      // The idle timeout in force is the smaller of the two sides' (RFC 9000 section 10.1).
      ngtcp2_duration idle = ngtcp2_conn_get_local_transport_params2(conn_)->max_idle_timeout;
      const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params2(conn_);
      if (remote && remote->max_idle_timeout != 0 && remote->max_idle_timeout < idle) idle = remote->max_idle_timeout;
      const bool after_handshake = rv == NGTCP2_ERR_IDLE_CLOSE && ngtcp2_conn_get_handshake_completed2(conn_);
      // A handshake timeout of its own, when set, is the span that ran out.
      std::chrono::milliseconds span(idle / NGTCP2_MILLISECONDS);
      if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT && transport_.handshake_timeout.count() > 0) span = transport_.handshake_timeout;
      enter_closed(ConnectionError::timed_out(after_handshake, span), false, nullptr);
      finish_draining();
      return;
    }
    case NGTCP2_ERR_DRAINING: {
      if (reset_received_) {
        enter_closed(ConnectionError::of(ConnectionError::Kind::Reset), false, nullptr);
        finish_draining();
        return;
      }
      const ngtcp2_ccerr* e = ngtcp2_conn_get_ccerr2(conn_);
      ConnectionError err = e->type == NGTCP2_CCERR_TYPE_APPLICATION
                                ? ConnectionError::application_closed(e->error_code, reason_text(*e))
                                : ConnectionError{ConnectionError::Kind::ConnectionClosed, e->error_code,
                                                  reason_text(*e)};
      enter_closed(std::move(err), false, nullptr);
      return;
    }
    case NGTCP2_ERR_CLOSING:
      return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      enter_closed(ConnectionError::transport(0, "connection dropped"), false, nullptr);
      finish_draining();
      return;
    case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
    case NGTCP2_ERR_VERSION_NEGOTIATION_FAILURE:
      enter_closed(ConnectionError::of(ConnectionError::Kind::VersionMismatch), false, nullptr);
      finish_draining();
      return;
    case NGTCP2_ERR_CRYPTO: {
      ngtcp2_ccerr ccerr;
      ngtcp2_ccerr_default(&ccerr);
      ngtcp2_ccerr_set_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert2(conn_), nullptr, 0);
      enter_closed(error_for_crypto_failure(), true, &ccerr);
      return;
    }
    default: {
      ngtcp2_ccerr ccerr;
      ngtcp2_ccerr_default(&ccerr);
      ngtcp2_ccerr_set_liberr(&ccerr, rv, nullptr, 0);
      enter_closed(ConnectionError::transport(ngtcp2_err_infer_quic_transport_error_code(rv), ngtcp2_strerror(rv)),
                   true, &ccerr);
      return;
    }
  }
}

void ConnectionImpl::enter_closed(ConnectionError e, bool send_close, const ngtcp2_ccerr* ccerr, ngtcp2_tstamp ts) {
  if (draining_) return;
  set_error(std::move(e));
  if (send_close && ccerr) {
    Bytes buf(std::max<std::size_t>(ngtcp2_conn_get_path_max_tx_udp_payload_size2(conn_), 1200));
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf.data(), buf.size(), ccerr, ts != 0 ? ts : now_ts());
    if (n > 0) {
      buf.resize(static_cast<std::size_t>(n));
      close_packet_ = std::move(buf);
      send_close_packet();
    }
  }
  draining_ = true;
  // The closing or draining period lasts three PTOs (RFC 9000 section 10.2);
  // nobody waits for it: closed() has completed already.
  ngtcp2_duration pto = ngtcp2_conn_get_pto2(conn_);
  timer_armed_ = false;
  timer_.expires_after(std::chrono::nanoseconds(3 * pto));
  timer_.async_wait(asio::bind_executor(strand_, [weak = weak_from_this()](std::error_code ec) {
    if (auto self = weak.lock(); self && !ec) self->finish_draining();
  }));
}

void ConnectionImpl::finish_draining() {
  timer_.cancel();
  for (auto& cid : cids_) endpoint_->remove_cid(cid);
  cids_.clear();
  close_packet_.clear();
  leave_endpoint();
}

// From the end of the closing or draining period on, nothing of this connection uses the socket
// (draining_ stops every send, close_packet_ is gone), so a closed endpoint may release it at once,
// whoever still holds the connection's handles.
void ConnectionImpl::leave_endpoint() {
  if (left_endpoint_) return;
  left_endpoint_ = true;
  endpoint_->connection_gone();
}

void ConnectionImpl::set_error(ConnectionError e) {
  if (error_) return;
  error_ = e;
  closing_or_closed_.store(true, std::memory_order_release);
  {
    std::lock_guard lock(dgram_mu_);
    dgram_out_.clear();
    dgram_out_bytes_ = 0;
    lost_for_datagrams_ = e;
  }
  deliver_all(handshake_waiters_, VoidResult(Err(e)));
  deliver_all(open_bi_, StreamIdResult(Err(e)));
  deliver_all(open_uni_, StreamIdResult(Err(e)));
  deliver_all(accept_bi_, StreamIdResult(Err(e)));
  deliver_all(accept_uni_, StreamIdResult(Err(e)));
  deliver_all(dgram_readers_, DatagramResult(Err(e)));
  for (auto& [id, s] : streams_) {
    if (s->send) {
      for (auto& [end, w] : s->send->writers)
        if (w->claim()) w->deliver(WriteResult(Err(WriteError::connection_lost(e))));
      s->send->writers.clear();
      deliver_all(s->send->stop_waiters, StoppedResult(Err(StoppedError{StoppedError::Kind::ConnectionLost, e})));
      drop_unsent(*s->send);
    }
    if (s->recv) serve_readers(*s);
  }
  drop_unaccepted();
  deliver_all(closed_waiters_, e);
}

bool ConnectionImpl::write_known_to_fail(std::int64_t id) const {
  if (closing_or_closed_.load(std::memory_order_acquire)) return true;
  if (stopped_count_.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard lock(stopped_mu_);
  return std::find(stopped_ids_.begin(), stopped_ids_.end(), id) != stopped_ids_.end();
}

void ConnectionImpl::close(std::uint64_t code, Bytes reason) {
  closing_or_closed_.store(true, std::memory_order_release);
  asio::defer(strand_, [self = shared_from_this(), code, reason = std::move(reason)] { self->close_now(code, reason); });
}

void ConnectionImpl::close_now(std::uint64_t code, ByteView reason) {
  if (!conn_ || error_) return;
  // Stream data written before the close (a refused request's answer, say) may still wait for
  // pacing, in a later turn the close takes away. It leaves now, as far as the congestion window
  // allows, ahead of the close: the clock given to ngtcp2 is moved past the pacing wait, and the
  // close is written at that same time (its clock must not go back).
  const ngtcp2_tstamp ts = now_ts() + kCloseUnpacedLead;
  flush(ts);
  ngtcp2_ccerr ccerr;
  ngtcp2_ccerr_default(&ccerr);
  ngtcp2_ccerr_set_application_error(&ccerr, code, reason.data(), reason.size());
  enter_closed(ConnectionError::locally_closed(), true, &ccerr, ts);
}

void ConnectionImpl::abandon() noexcept {
  // Moved out first and destroyed at the end: destroying a handler destroys its
  // task's frame, which may release handles of this connection.
  auto handshake = std::move(handshake_waiters_);
  auto closed = std::move(closed_waiters_);
  auto accept_bi = std::move(accept_bi_), accept_uni = std::move(accept_uni_);
  auto open_bi = std::move(open_bi_), open_uni = std::move(open_uni_);
  auto dgram = std::move(dgram_readers_);
  std::vector<std::shared_ptr<void>> streams;
  for (auto& [id, s] : streams_) {
    if (s->send) {
      for (auto& [end, w] : s->send->writers) streams.push_back(std::move(w));
      for (auto& w : s->send->stop_waiters) streams.push_back(std::move(w));
      s->send->writers.clear();
      s->send->stop_waiters.clear();
    }
    if (s->recv) {
      for (auto& [max, w] : s->recv->readers) streams.push_back(std::move(w));
      s->recv->readers.clear();
    }
  }
}

void ConnectionImpl::return_to_endpoint() { endpoint_->requeue(shared_from_this()); }

void ConnectionImpl::release() {
  asio::defer(strand_, [self = shared_from_this()] {
    self->released_ = true;
    self->close_now(0, {});
  });
}

// ---------------------------------------------------------------------------
// ngtcp2 events

int ConnectionImpl::on_handshake_completed() {
  handshake_done_ = true;
  if (const ngtcp2_transport_params* p = ngtcp2_conn_get_remote_transport_params2(conn_))
    peer_max_dgram_ = p->max_datagram_frame_size;
  publish_stats();
  deliver_all(handshake_waiters_, VoidResult());
  return 0;
}

int ConnectionImpl::on_new_cid(ngtcp2_cid* cid, ngtcp2_stateless_reset_token* token, std::size_t len) {
  cid->datalen = len;
  random_bytes(cid->data, len);
  if (ngtcp2_crypto_generate_stateless_reset_token(token->data, endpoint_->reset_secret(), 32, cid) != 0)
    return NGTCP2_ERR_CALLBACK_FAILURE;
  std::string key = cid_key(cid->data, cid->datalen);
  endpoint_->add_cid(key, shared_from_this());
  cids_.push_back(key);
  return 0;
}

int ConnectionImpl::on_remove_cid(const ngtcp2_cid* cid) {
  std::string key = cid_key(cid->data, cid->datalen);
  endpoint_->remove_cid(key);
  cids_.erase(std::remove(cids_.begin(), cids_.end(), key), cids_.end());
  return 0;
}

int ConnectionImpl::on_stateless_reset() {
  reset_received_ = true;
  return 0;
}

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

Bytes ConnectionImpl::pop_datagram() {
  Bytes d = std::move(dgram_in_.front());
  dgram_in_.pop_front();
  dgram_in_bytes_ -= d.size() + kDatagramCost;
  rx_held_.fetch_sub(d.size() + kDatagramCost, std::memory_order_relaxed);
  return d;
}

void ConnectionImpl::serve_datagram_readers() {
  while (!dgram_in_.empty() && !dgram_readers_.empty()) {
    auto w = std::move(dgram_readers_.front());
    dgram_readers_.pop_front();
    if (!w->claim()) continue;
    Bytes d = pop_datagram();
    w->deliver(DatagramResult(std::move(d)), [self = shared_from_this()](DatagramResult&& r) {
      if (!r) return;
      asio::defer(self->strand_, [self, d = std::move(*r)]() mutable {
        self->dgram_in_bytes_ += d.size() + kDatagramCost;
        self->rx_held_.fetch_add(d.size() + kDatagramCost, std::memory_order_relaxed);
        self->dgram_in_.push_front(std::move(d));
        self->serve_datagram_readers();
      });
    });
  }
}

int ConnectionImpl::on_stream_open(std::int64_t id) {
  add_stream(id, false);
  bool bidi = ngtcp2_is_bidi_stream(id);
  (bidi ? incoming_bi_ : incoming_uni_).push_back(id);
  serve_accepters(bidi);
  return 0;
}

int ConnectionImpl::on_recv_stream_data(std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                                        std::size_t len) {
  rx_carried_data_ = true;
  StreamState* s = find(id);
  if (!s || !s->recv || s->recv->stopped) {
    return_connection_credit(len);  // dropped unread
    return 0;
  }
  add_to_counter(s->counters->received, len);
  RecvState& r = *s->recv;
  const bool fin = flags & NGTCP2_STREAM_DATA_FLAG_FIN;
  while (len > 0) {
    if (r.chunks.empty() || r.chunks.back().size() == r.chunks.back().capacity() ||
        (r.chunks.size() == 1 && r.front_pos > 0)) {
      if (!r.chunks.empty() && r.chunks.back().size() == r.chunks.back().capacity())
        r.next_chunk = std::max(r.next_chunk, std::min({kMaxRecvChunk, 2 * r.next_chunk, r.read_max}));
      add_chunk(r, fin ? len : r.next_chunk);  // the stream's last bytes: a buffer of their size
    }
    Bytes& back = r.chunks.back();
    std::size_t n = std::min(len, back.capacity() - back.size());
    back.insert(back.end(), data, data + n);
    data += n;
    len -= n;
    r.buffered += n;
  }
  if (fin) {
    r.fin = true;
    // A finished stream no longer counts against the peer's stream limit once accepted, so many
    // may wait for a reader: each keeps no more room than its bytes need.
    if (r.readers.empty() && !r.chunks.empty()) {
      Bytes& back = r.chunks.back();
      const std::size_t before = back.capacity();
      if (before - back.size() > kMaxFinishedSlack) {
        back.shrink_to_fit();
        hold(r, back.capacity(), before);
      }
    }
  }
  // Readers are served once the packets of this turn are read (serve_arrivals),
  // so one read takes everything that arrived together.
  if (!r.arrival_listed) {
    r.arrival_listed = true;
    arrivals_.push_back(id);
  }
  return 0;
}

void ConnectionImpl::serve_arrivals() {
  for (std::int64_t id : arrivals_) {
    StreamState* s = find(id);
    if (!s || !s->recv) continue;
    s->recv->arrival_listed = false;
    serve_readers(*s);
  }
  arrivals_.clear();
}

int ConnectionImpl::on_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len) {
  StreamState* s = find(id);
  if (!s || !s->send) return 0;
  SendState& ss = *s->send;
  ss.acked = std::max(ss.acked, offset + len);
  raise_counter(s->counters->acknowledged, ss.acked);
  release_acked(ss);
  update_writers(*s);
  return 0;
}

int ConnectionImpl::on_stream_close(std::uint32_t, std::int64_t id, std::uint64_t) {
  // ngtcp2 leaves stream credit to the application: a closed peer stream makes room for one more
  // once the application has taken it (return_stream_credit).
  StreamState* s = find(id);
  if (!s) {
    if (!ngtcp2_conn_is_local_stream(conn_, id)) {
      if (ngtcp2_is_bidi_stream(id)) ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
      else ngtcp2_conn_extend_max_streams_uni(conn_, 1);
    }
    return 0;
  }
  s->ng_closed = true;
  return_stream_credit(*s);
  if (s->send) {
    SendState& ss = *s->send;
    ss.chunks.clear();
    ss.cursor = ss.cursor_off = 0;
    ss.base = ss.written;
    if (ss.counted) {
      ss.counted = false;
      --sending_streams_;
    }
    for (auto& [end, w] : ss.writers) {
      if (!w->claim()) continue;
      if (ss.stop_code) w->deliver(WriteResult(Err(WriteError::stopped(*ss.stop_code))));
      else w->deliver(WriteResult(Err(WriteError::of(WriteError::Kind::ClosedStream))));
    }
    ss.writers.clear();
    deliver_all(ss.stop_waiters, StoppedResult(ss.stop_code));
  }
  if (s->recv) serve_readers(*s);
  maybe_forget(*s);
  return 0;
}

int ConnectionImpl::on_stream_reset(std::int64_t id, std::uint64_t code) {
  StreamState* s = find(id);
  if (!s || !s->recv) return 0;
  RecvState& r = *s->recv;
  r.reset_code = code;
  discard_received(r);
  serve_readers(*s);
  return 0;
}

int ConnectionImpl::on_stop_sending(std::int64_t id, std::uint64_t code) {
  StreamState* s = find(id);
  if (!s || !s->send) return 0;
  SendState& ss = *s->send;
  if (ss.stop_code) return 0;
  ss.stop_code = code;
  {
    std::lock_guard lock(stopped_mu_);
    stopped_ids_.push_back(id);
    stopped_count_.store(stopped_ids_.size(), std::memory_order_release);
  }
  for (auto& [end, w] : ss.writers)
    if (w->claim()) w->deliver(WriteResult(Err(WriteError::stopped(code))));
  ss.writers.clear();
  deliver_all(ss.stop_waiters, StoppedResult(std::optional<std::uint64_t>(code)));
  return 0;
}

int ConnectionImpl::on_extend_max_streams(bool bidi) {
  asio::defer(strand_, [self = shared_from_this()] { self->serve_openers(); });
  return 0;
}

int ConnectionImpl::on_extend_max_stream_data(std::int64_t id) {
  StreamState* s = find(id);
  if (s && s->send && s->send->blocked) {
    s->send->blocked = false;
    schedule(*s);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Streams

StreamState* ConnectionImpl::find(std::int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.get();
}

StreamState& ConnectionImpl::add_stream(std::int64_t id, bool local) {
  auto s = std::make_unique<StreamState>();
  s->id = id;
  bool bidi = ngtcp2_is_bidi_stream(id);
  if (bidi || local) {
    s->send.emplace();
    s->send_handle = true;
  }
  if (bidi || !local) {
    s->recv.emplace();
    s->recv_handle = true;
  }
  StreamCounters& counters = add_stream_counters(*s);
  if (s->send) s->send->counters = &counters;
  StreamState& ref = *s;
  streams_[id] = std::move(s);
  return ref;
}

void ConnectionImpl::schedule(StreamState& s, bool front) {
  if (!s.send) return;
  SendState& ss = *s.send;
  if (ss.scheduled || ss.blocked || ss.reset || s.ng_closed || !ss.has_unsent()) return;
  ss.scheduled = true;
  auto& level = schedule_[ss.priority];
  if (front) level.push_front(s.id);
  else level.push_back(s.id);
}

StreamState* ConnectionImpl::next_to_send() {
  for (auto it = schedule_.begin(); it != schedule_.end();) {
    auto& q = it->second;
    while (!q.empty()) {
      std::int64_t id = q.front();
      StreamState* s = find(id);
      if (!s || !s->send || !s->send->scheduled) {
        q.pop_front();
        continue;
      }
      SendState& ss = *s->send;
      if (ss.blocked || ss.reset || s->ng_closed || !ss.has_unsent()) {
        q.pop_front();
        ss.scheduled = false;
        continue;
      }
      if (ss.priority != it->first) {  // priority changed while queued
        q.pop_front();
        schedule_[ss.priority].push_back(id);
        continue;
      }
      q.pop_front();  // taken; schedule() puts it back at the end of its level
      ss.scheduled = false;
      return s;
    }
    it = schedule_.erase(it);
  }
  return nullptr;
}

void ConnectionImpl::advance(SendState& ss, std::size_t n) {
  ss.sent += n;
  payload_sent_ += n;
  ss.counters->sent.store(ss.sent, std::memory_order_release);
  while (n > 0 && ss.cursor < ss.chunks.size()) {
    std::size_t left = ss.chunks[ss.cursor].size() - ss.cursor_off;
    std::size_t step = std::min(left, n);
    ss.cursor_off += step;
    n -= step;
    if (ss.cursor_off == ss.chunks[ss.cursor].size()) {
      ++ss.cursor;
      ss.cursor_off = 0;
    }
  }
}

// A connection that ended sends no stream data again: the bytes it still held go back to their
// owners now (a worker thread's Buffers must not be read once its environment is torn down).
void ConnectionImpl::drop_unsent(SendState& ss) {
  ss.chunks.clear();
  ss.cursor = ss.cursor_off = 0;
  ss.base = ss.sent = ss.written;
}

void ConnectionImpl::release_acked(SendState& ss) {
  while (!ss.chunks.empty() && ss.base + ss.chunks.front().size() <= ss.acked && ss.cursor > 0) {
    ss.base += ss.chunks.front().size();
    ss.chunks.pop_front();
    --ss.cursor;
  }
  if (ss.acked >= ss.written && ss.counted) {
    ss.counted = false;
    --sending_streams_;
  }
  if (ss.fin_sent && ss.acked >= ss.written && !ss.stop_code)
    deliver_all(ss.stop_waiters, StoppedResult(std::optional<std::uint64_t>()));
}

std::uint64_t ConnectionImpl::write_share() const {
  return transport_.send_window / std::max<std::size_t>(1, sending_streams_);
}

void ConnectionImpl::update_writers(StreamState& s) {
  SendState& ss = *s.send;
  std::uint64_t share = write_share();
  while (!ss.writers.empty() && ss.writers.front().first - ss.acked <= share) {
    auto w = std::move(ss.writers.front().second);
    ss.writers.pop_front();
    if (w->claim()) w->deliver(WriteResult());
  }
}

void ConnectionImpl::serve_readers(StreamState& s) {
  RecvState& r = *s.recv;
  while (!r.readers.empty()) {
    auto [max, w] = r.readers.front();
    ChunkResult out = ChunkResult(std::optional<Chunk>());
    bool data = false;
    if (r.stopped) out = ChunkResult(Err(ReadError::of(ReadError::Kind::ClosedStream)));
    else if (r.reset_code) out = ChunkResult(Err(ReadError::reset(*r.reset_code)));
    else if (r.buffered > 0) data = true;
    else if (r.fin) out = ChunkResult(std::optional<Chunk>());
    else if (error_) out = ChunkResult(Err(ReadError::connection_lost(*error_)));
    else if (s.ng_closed) out = ChunkResult(Err(ReadError::of(ReadError::Kind::ClosedStream)));
    else break;
    r.readers.pop_front();
    if (!w->claim()) continue;
    if (!data) {
      w->deliver(std::move(out));
      continue;
    }
    Chunk c;
    c.offset = r.read_offset;
    Bytes& front = r.chunks.front();
    if (r.front_pos == 0 && front.size() <= max) {
      hold(r, 0, front.capacity());
      c.bytes = std::move(front);
      r.chunks.pop_front();
    } else {
      std::size_t n = std::min(max, front.size() - r.front_pos);
      c.bytes.assign(front.begin() + static_cast<std::ptrdiff_t>(r.front_pos),
                     front.begin() + static_cast<std::ptrdiff_t>(r.front_pos + n));
      r.front_pos += n;
      if (r.front_pos == front.size()) {
        hold(r, 0, front.capacity());
        r.chunks.pop_front();
        r.front_pos = 0;
      }
    }
    std::size_t n = c.bytes.size();
    r.read_offset += n;
    raise_counter(s.counters->read, r.read_offset);
    r.buffered -= n;
    r.unextended += n;
    if (!r.extend_listed) {
      r.extend_listed = true;
      to_extend_.push_back(s.id);
    }
    std::int64_t id = s.id;
    w->deliver(ChunkResult(std::optional<Chunk>(std::move(c))), [self = shared_from_this(), id](ChunkResult&& back) {
      if (!back || !*back || (*back)->bytes.empty()) return;
      asio::defer(self->strand_, [self, id, c = std::move(**back)]() mutable {
        StreamState* st = self->find(id);
        if (!st || !st->recv || st->recv->reset_code || st->recv->stopped) return;
        RecvState& rr = *st->recv;
        rr.read_offset -= c.bytes.size();
        rr.buffered += c.bytes.size();
        if (rr.front_pos > 0) {  // keep chunks whole: split off the consumed part
          Bytes& f = rr.chunks.front();
          f.erase(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(rr.front_pos));
          rr.front_pos = 0;
        }
        self->hold(rr, c.bytes.capacity(), 0);
        rr.chunks.push_front(std::move(c.bytes));
        self->serve_readers(*st);
        self->apply_extends();
        self->flush();
      });
    });
  }
}

void ConnectionImpl::apply_extends() {
  for (std::int64_t id : to_extend_) {
    StreamState* s = find(id);
    if (!s || !s->recv) continue;
    RecvState& r = *s->recv;
    r.extend_listed = false;
    if (r.unextended == 0) continue;
    if (!s->ng_closed && !r.fin) ngtcp2_conn_extend_max_stream_offset(conn_, id, r.unextended);
    return_connection_credit(r.unextended);
    r.unextended = 0;
  }
  to_extend_.clear();
}

void ConnectionImpl::return_connection_credit(std::uint64_t n) {
  if (n > 0 && conn_ && transport_.receive_window < kMaxVarint) ngtcp2_conn_extend_max_offset(conn_, n);
}

Bytes& ConnectionImpl::add_chunk(RecvState& r, std::size_t capacity) {
  Bytes& b = r.chunks.emplace_back();
  b.reserve(capacity);
  hold(r, b.capacity(), 0);
  return b;
}

void ConnectionImpl::hold(RecvState& r, std::size_t added, std::size_t removed) {
  r.held = r.held + added - removed;
  if (added > 0) rx_held_.fetch_add(added, std::memory_order_relaxed);
  if (removed > 0) rx_held_.fetch_sub(removed, std::memory_order_relaxed);
}

// Bytes nobody will read (stopped, reset, forgotten): freed at once, and counted as read for the
// connection window, which only the application's reads extend otherwise. The peer's window for
// the stream is left as it is: ngtcp2 takes no more of the stream's data from here.
std::uint64_t ConnectionImpl::discard_received(RecvState& r) {
  const std::uint64_t n = r.buffered;
  return_connection_credit(n);
  r.chunks.clear();
  r.front_pos = 0;
  r.buffered = 0;
  hold(r, 0, r.held);
  return n;
}

bool ConnectionImpl::maybe_forget(StreamState& s) {
  if (!s.ng_closed || s.send_handle || s.recv_handle) return false;
  return forget(s);
}

bool ConnectionImpl::forget(StreamState& s) {
  if (s.send && s.send->stop_code) {
    std::lock_guard lock(stopped_mu_);
    std::erase(stopped_ids_, s.id);
    stopped_count_.store(stopped_ids_.size(), std::memory_order_release);
  }
  forget_stream_counters(s.id);
  std::uint64_t credit = 0;
  if (s.recv) {
    credit = discard_received(*s.recv) + s.recv->unextended;  // and bytes read, not yet applied
    return_connection_credit(s.recv->unextended);
  }
  streams_.erase(s.id);
  return credit > 0;
}

// The peer may open one more stream once one of its own is closed and the application has taken
// it (RFC 9000 section 4.6 leaves the moment to the receiver): streams waiting unaccepted keep
// their places, so no more than the stream limit ever wait, whatever the peer opens.
bool ConnectionImpl::return_stream_credit(StreamState& s) {
  if (s.credit_returned || !s.taken || !s.ng_closed || ngtcp2_conn_is_local_stream(conn_, s.id)) return false;
  s.credit_returned = true;
  if (ngtcp2_is_bidi_stream(s.id)) ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
  else ngtcp2_conn_extend_max_streams_uni(conn_, 1);
  return true;
}

// Once the connection has ended nobody can accept the streams still queued: their buffers go now,
// not when the connection's last handle does.
void ConnectionImpl::drop_unaccepted() {
  for (auto* queue : {&incoming_bi_, &incoming_uni_}) {
    for (std::int64_t id : *queue)
      if (StreamState* s = find(id)) forget(*s);
    queue->clear();
  }
}

void ConnectionImpl::serve_openers() {
  for (bool bidi : {true, false}) {
    auto& waiters = bidi ? open_bi_ : open_uni_;
    while (!waiters.empty()) {
      auto w = waiters.front();
      if (w->cancelled()) {
        waiters.pop_front();
        continue;
      }
      std::int64_t id;
      auto& spare = bidi ? spare_bi_ : spare_uni_;
      if (!spare.empty()) {
        id = spare.front();
        spare.pop_front();
      } else {
        int rv = bidi ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr)
                      : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
        if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) break;
        if (rv != 0) {
          waiters.pop_front();
          if (w->claim()) w->deliver(StreamIdResult(Err(ConnectionError::transport(0, ngtcp2_strerror(rv)))));
          continue;
        }
        add_stream(id, true);
      }
      waiters.pop_front();
      if (!w->claim()) {
        spare.push_front(id);
        continue;
      }
      w->deliver(StreamIdResult(id), [self = shared_from_this(), bidi](StreamIdResult&& r) {
        if (!r) return;
        asio::defer(self->strand_, [self, bidi, id = *r] {
          (bidi ? self->spare_bi_ : self->spare_uni_).push_front(id);
          self->serve_openers();
        });
      });
    }
  }
}

bool ConnectionImpl::serve_accepters(bool bidi) {
  auto& waiters = bidi ? accept_bi_ : accept_uni_;
  auto& queue = bidi ? incoming_bi_ : incoming_uni_;
  bool credit = false;
  while (!waiters.empty() && !queue.empty()) {
    auto w = std::move(waiters.front());
    waiters.pop_front();
    if (!w->claim()) continue;
    std::int64_t id = queue.front();
    queue.pop_front();
    if (StreamState* s = find(id)) {
      s->taken = true;
      credit |= return_stream_credit(*s);
    }
    // Handed back (the caller was cancelled meanwhile): first in the queue again. Credit already
    // returned for it stays returned; it is not returned a second time.
    w->deliver(StreamIdResult(id), [self = shared_from_this(), bidi](StreamIdResult&& r) {
      if (!r) return;
      asio::defer(self->strand_, [self, bidi, id = *r] {
        StreamState* s = self->find(id);
        if (!s) return;
        if (self->error_) {  // nobody can accept it any more
          self->forget(*s);
          return;
        }
        s->taken = false;
        (bidi ? self->incoming_bi_ : self->incoming_uni_).push_front(id);
        if (self->serve_accepters(bidi)) self->flush();
      });
    });
  }
  return credit;
}

// ---------------------------------------------------------------------------
// Operations

void ConnectionImpl::wait_handshake(std::shared_ptr<Pending<VoidResult>> p) {
  if (error_) {
    if (p->claim()) p->deliver(VoidResult(Err(*error_)));
  } else if (handshake_done_) {
    if (p->claim()) p->deliver(VoidResult());
  } else {
    handshake_waiters_.push_back(std::move(p));
  }
}

void ConnectionImpl::open_stream(bool bidi, std::shared_ptr<Pending<StreamIdResult>> p) {
  if (error_) {
    if (p->claim()) p->deliver(StreamIdResult(Err(*error_)));
    return;
  }
  (bidi ? open_bi_ : open_uni_).push_back(std::move(p));
  serve_openers();
  flush();
}

void ConnectionImpl::accept_stream(bool bidi, std::shared_ptr<Pending<StreamIdResult>> p) {
  if (error_) {
    if (p->claim()) p->deliver(StreamIdResult(Err(*error_)));
    return;
  }
  (bidi ? accept_bi_ : accept_uni_).push_back(std::move(p));
  if (serve_accepters(bidi)) flush();
}

void ConnectionImpl::read_chunk(std::int64_t id, std::size_t max, bool ordered,
                                std::shared_ptr<Pending<ChunkResult>> p) {
  StreamState* s = find(id);
  if (!s || !s->recv) {
    if (p->claim()) p->deliver(ChunkResult(Err(ReadError::of(ReadError::Kind::ClosedStream))));
    return;
  }
  RecvState& r = *s->recv;
  if (ordered && r.unordered_used) {
    if (p->claim()) p->deliver(ChunkResult(Err(ReadError::of(ReadError::Kind::IllegalOrderedRead))));
    return;
  }
  if (!ordered) r.unordered_used = true;
  r.read_max = max;
  // max 0 is served in turn like any read: an empty chunk once data is
  // buffered, none at the end.
  r.readers.emplace_back(max, std::move(p));
  serve_readers(*s);
  apply_extends();
  flush();
}

void ConnectionImpl::write(std::int64_t id, SharedBytes bytes, std::shared_ptr<Pending<WriteResult>> p) {
  StreamState* s = find(id);
  auto fail_with = [&](WriteError e) {
    if (p->claim()) p->deliver(WriteResult(Err(std::move(e))));
  };
  if (error_) return fail_with(WriteError::connection_lost(*error_));
  if (!s || !s->send) return fail_with(WriteError::of(WriteError::Kind::ClosedStream));
  SendState& ss = *s->send;
  if (ss.stop_code) return fail_with(WriteError::stopped(*ss.stop_code));
  if (ss.reset || ss.fin_queued || s->ng_closed) return fail_with(WriteError::of(WriteError::Kind::ClosedStream));
  if (bytes.size() == 0) {
    if (p->claim()) p->deliver(WriteResult());
    return;
  }
  ss.written += bytes.size();
  s->counters->written.store(ss.written, std::memory_order_release);
  ss.chunks.push_back(std::move(bytes));
  if (!ss.counted) {
    ss.counted = true;
    ++sending_streams_;
  }
  ss.writers.emplace_back(ss.written, std::move(p));
  update_writers(*s);
  schedule(*s);
  ++writes_unflushed_;
  schedule_flush();
}

void ConnectionImpl::wait_stopped(std::int64_t id, std::shared_ptr<Pending<StoppedResult>> p) {
  StreamState* s = find(id);
  if (error_) {
    if (p->claim()) p->deliver(StoppedResult(Err(StoppedError{StoppedError::Kind::ConnectionLost, *error_})));
    return;
  }
  if (!s || !s->send || s->ng_closed) {
    std::optional<std::uint64_t> code;
    if (s && s->send) code = s->send->stop_code;
    if (p->claim()) p->deliver(StoppedResult(code));
    return;
  }
  SendState& ss = *s->send;
  if (ss.stop_code) {
    if (p->claim()) p->deliver(StoppedResult(ss.stop_code));
  } else if (ss.fin_sent && ss.acked >= ss.written) {
    if (p->claim()) p->deliver(StoppedResult(std::optional<std::uint64_t>()));
  } else {
    ss.stop_waiters.push_back(std::move(p));
  }
}

void ConnectionImpl::read_datagram(std::shared_ptr<Pending<DatagramResult>> p) {
  if (error_ && dgram_in_.empty()) {
    if (p->claim()) p->deliver(DatagramResult(Err(*error_)));
    return;
  }
  dgram_readers_.push_back(std::move(p));
  serve_datagram_readers();
}

void ConnectionImpl::wait_closed(std::shared_ptr<Pending<ConnectionError>> p) {
  if (error_) {
    if (p->claim()) p->deliver(*error_);
  } else {
    closed_waiters_.push_back(std::move(p));
  }
}

void ConnectionImpl::finish(std::int64_t id) {
  asio::defer(strand_, [self = shared_from_this(), id] {
    StreamState* s = self->find(id);
    if (!s || !s->send || s->send->reset || s->send->fin_queued) return;
    s->send->fin_queued = true;
    self->schedule(*s);
    self->flush();
  });
}

void ConnectionImpl::reset(std::int64_t id, std::uint64_t code) {
  asio::defer(strand_, [self = shared_from_this(), id, code] {
    StreamState* s = self->find(id);
    if (!s || !s->send || s->send->reset) return;
    SendState& ss = *s->send;
    ss.reset = true;
    if (!s->ng_closed && !self->error_) ngtcp2_conn_shutdown_stream_write(self->conn_, 0, id, code);
    for (auto& [end, w] : ss.writers)
      if (w->claim()) w->deliver(WriteResult(Err(WriteError::of(WriteError::Kind::ClosedStream))));
    ss.writers.clear();
    self->flush();
  });
}

void ConnectionImpl::set_priority(std::int64_t id, std::int32_t priority) {
  asio::defer(strand_, [self = shared_from_this(), id, priority] {
    StreamState* s = self->find(id);
    if (s && s->send) s->send->priority = priority;
  });
}

void ConnectionImpl::stop(std::int64_t id, std::uint64_t code) {
  asio::defer(strand_, [self = shared_from_this(), id, code] { self->stop_now(id, code); });
}

void ConnectionImpl::stop_now(std::int64_t id, std::uint64_t code) {
  StreamState* s = find(id);
  if (!s || !s->recv || s->recv->stopped) return;
  RecvState& r = *s->recv;
  r.stopped = true;
  discard_received(r);
  if (!s->ng_closed && !error_ && !r.reset_code) ngtcp2_conn_shutdown_stream_read(conn_, 0, id, code);
  serve_readers(*s);
  flush();
}

void ConnectionImpl::release_send(std::int64_t id, bool finish_it) {
  asio::defer(strand_, [self = shared_from_this(), id, finish_it] {
    StreamState* s = self->find(id);
    if (!s) return;
    s->send_handle = false;
    if (finish_it && s->send && !s->send->reset && !s->send->fin_queued) {
      s->send->fin_queued = true;
      self->schedule(*s);
      self->flush();
    }
    if (self->maybe_forget(*s)) self->flush();  // bytes dropped unread gave window back
  });
}

void ConnectionImpl::release_recv(std::int64_t id, bool stop_it) {
  asio::defer(strand_, [self = shared_from_this(), id, stop_it] {
    StreamState* s = self->find(id);
    if (!s) return;
    if (stop_it && s->recv && !s->recv->fin) self->stop_now(id, 0);
    s = self->find(id);
    if (!s) return;
    s->recv_handle = false;
    // Nobody can read what is left (a stream whose end had arrived is not stopped): it goes now,
    // not once the stream is closed both ways, and gives the window back.
    const bool dropped = s->recv && self->discard_received(*s->recv) > 0;
    if (self->maybe_forget(*s) || dropped) self->flush();
  });
}

Result<void, SendDatagramError> ConnectionImpl::send_datagram(Bytes payload) {
  if (transport_.datagram_send_buffer == 0) return Err(SendDatagramError{SendDatagramError::Kind::Disabled, {}});
  {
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
  if (peer_max_dgram_.load(std::memory_order_relaxed) == 0) return std::nullopt;
  return max_dgram_.load(std::memory_order_relaxed);
}

std::chrono::microseconds ConnectionImpl::rtt() const {
  return std::chrono::microseconds(rtt_us_.load(std::memory_order_relaxed));
}

}  // namespace wt::quic::detail
