#pragma once
// One QUIC connection: the ngtcp2 connection, its TLS session, streams, datagrams
// and every wait list. All of it is touched only on the connection's strand; the
// few values read from other threads are atomics, and the outgoing datagram queue
// is behind a mutex held for one push or pop.
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "base/bytes.h"
#include "base/c_handle.h"
#include "base/result.h"
#include "quic/buffer.h"
#include "quic/detail/connection_id.h"
#include "quic/detail/connection_stats.h"
#include "quic/detail/context_registry.h"
#include "quic/detail/pending.h"
#include "quic/detail/qlog.h"
#include "quic/detail/recv_buffer.h"
#include "quic/detail/seats.h"
#include "quic/detail/send_buffer.h"
#include "quic/detail/send_schedule.h"
#include "quic/detail/stream_counters.h"
#include "quic/detail/udp_io.h"
#include "quic/detail/wait_list.h"
#include "quic/error.h"
#include "quic/stats.h"
#include "quic/transport_config.h"

namespace wt::quic {
class ClientTlsConfig;
class ServerTlsConfig;
}  // namespace wt::quic

namespace wt::quic::detail {

class EndpointImpl;

using Strand = asio::strand<asio::any_io_executor>;

inline constexpr std::size_t kCidLength = 16;
inline constexpr std::uint64_t kMaxVarint = (std::uint64_t{1} << 62) - 1;

using VoidResult = Result<void, ConnectionError>;
using StreamIdResult = Result<std::int64_t, ConnectionError>;
using ChunkResult = Result<std::optional<Chunk>, ReadError>;
using WriteResult = Result<void, WriteError>;
using StoppedResult = Result<std::optional<std::uint64_t>, StoppedError>;
using DatagramResult = Result<Bytes, ConnectionError>;
using KeyingMaterialResult = Result<Bytes, KeyingMaterialError>;
// An open that does not wait: the stream's ID, or none when the peer's limit allows none now.
using StreamIdNowResult = Result<std::optional<std::int64_t>, ConnectionError>;
// A write that does not wait for flow-control credit: false when the credit was too small.
using CreditWriteResult = Result<bool, WriteError>;

// The send half of a stream: the queued bytes, never copied, until acknowledged.
struct SendState {
  SendBuffer buffer;
  bool reset = false;
  std::optional<std::uint64_t> stop_code;  // the peer's STOP_SENDING
  std::int32_t priority = 0;
  bool scheduled = false;  // in the send schedule
  bool blocked = false;    // waiting for the peer's MAX_STREAM_DATA
  bool counted = false;    // counted among the streams with unacknowledged bytes
  WaitList<WriteResult, std::uint64_t> writers;  // by the end offset of their write
  WaitList<StoppedResult> stop_waiters;
  StreamCounters* counters = nullptr;  // the stream's (StreamState::counters), for advance()
};

// The receive half: bytes copied once from the packet, handed out in order.
struct RecvState {
  explicit RecvState(std::atomic<std::size_t>& held_total) : buffer(&held_total) {}
  RecvBuffer buffer;
  bool fin = false;  // the peer's FIN has arrived (all data is in `buffer`)
  std::optional<std::uint64_t> reset_code;
  bool stopped = false, unordered_used = false;
  std::uint64_t unextended = 0;  // consumed bytes not yet returned to the peer's window
  bool extend_listed = false;
  bool arrival_listed = false;  // in arrivals_: data came in this turn
  WaitList<ChunkResult, std::size_t> readers;  // by the `max` of their read
};

struct StreamState {
  std::int64_t id = 0;
  std::optional<SendState> send;
  std::optional<RecvState> recv;
  bool ng_closed = false;  // ngtcp2 forgot the stream
  bool send_handle = false, recv_handle = false;
  std::shared_ptr<StreamCounters> counters;  // shared with the stream's public halves
  // A stream of the peer's: handed to the application by an accept; the peer's credit for one
  // more stream returned (once the stream is both taken and closed, see return_stream_credit).
  bool taken = false, credit_returned = false;
};

// Packets received for one connection in one read, left in the socket's receive
// buffers (never copied): the batch holds those buffers until it is handled.
struct PacketBatch {
  std::vector<std::span<const std::uint8_t>> packets;
  std::vector<RxBufferRef> buffers;  // hold `packets`
  SockAddr from;                     // sender of the last packet
  void add(std::span<const std::uint8_t> packet, const SockAddr& sender, const RxBufferRef& buffer) {
    if (buffers.empty() || buffers.back() != buffer) buffers.push_back(buffer);
    packets.push_back(packet);
    from = sender;
  }
};

class ConnectionImpl : public std::enable_shared_from_this<ConnectionImpl>, public Abandonable {
 public:
  struct ClientParams {
    std::shared_ptr<const ClientTlsConfig> tls;
    TransportConfig transport;
    std::string server_name;
  };
  struct ServerParams {
    std::shared_ptr<const ServerTlsConfig> tls;
    TransportConfig transport;
  };

  ConnectionImpl(std::shared_ptr<EndpointImpl> endpoint, Strand strand, SockAddr local, SockAddr remote,
                 TransportConfig transport);
  ~ConnectionImpl();

  // Set-up, before the connection is shared; errors are texts for ConnectError.
  Result<void, std::string> init_client(const ClientParams& params);
  Result<void, std::string> init_server(const ServerParams& params, const ngtcp2_pkt_hd& hd);

  const Strand& strand() const { return strand_; }
  asio::ip::udp::endpoint remote_endpoint() const;
  asio::ip::udp::endpoint local_endpoint() const;
  bool closing_or_closed() const { return closing_or_closed_.load(std::memory_order_acquire); }

  // From the endpoint's reader (any thread): packets for this connection. With
  // `run_here`, they are handled inside this call when the connection's strand is
  // idle and the caller runs on the same context (no thread hand-off).
  void post_packets(PacketBatch batch, bool run_here);
  // From the endpoint when its socket is writable again.
  void on_writable();
  // Starts the client's first flight.
  void start();

  // --- operations, each started on the strand (see async_pending) ---
  void wait_handshake(std::shared_ptr<Pending<VoidResult>> p);
  void open_stream(bool bidi, std::shared_ptr<Pending<StreamIdResult>> p);
  void accept_stream(bool bidi, std::shared_ptr<Pending<StreamIdResult>> p);
  void read_chunk(std::int64_t id, std::size_t max, bool ordered, std::shared_ptr<Pending<ChunkResult>> p);
  void write(std::int64_t id, SharedBytes bytes, std::shared_ptr<Pending<WriteResult>> p);
  void wait_stopped(std::int64_t id, std::shared_ptr<Pending<StoppedResult>> p);
  void read_datagram(std::shared_ptr<Pending<DatagramResult>> p);
  void wait_closed(std::shared_ptr<Pending<ConnectionError>> p);
  // What the peer's limits allow now, without waiting for more (connection_credit.cc): a stream
  // when its stream limit (RFC 9000 section 4.6) has room and no earlier open waits, else none;
  // a write of all of `bytes` when the flow-control credit left for them (RFC 9000 section 4.1:
  // the stream's and the connection's, less the bytes queued and not yet sent) covers them,
  // else false with nothing queued. An accepted write completes as write's does.
  void open_stream_now(bool bidi, std::shared_ptr<Pending<StreamIdNowResult>> p);
  void write_within_credit(std::int64_t id, SharedBytes bytes, std::shared_ptr<Pending<CreditWriteResult>> p);
  // TLS exporter (RFC 8446 section 7.5) of the connection's TLS session (keying_material.cc).
  void export_keying_material(Bytes label, Bytes context, std::size_t length,
                              std::shared_ptr<Pending<KeyingMaterialResult>> p);

  // --- synchronous operations, any thread (they post to the strand) ---
  void finish(std::int64_t id);
  void reset(std::int64_t id, std::uint64_t code);
  void set_priority(std::int64_t id, std::int32_t priority);
  void stop(std::int64_t id, std::uint64_t code);
  void release_send(std::int64_t id, bool finish_it);
  void release_recv(std::int64_t id, bool stop_it);
  Result<void, SendDatagramError> send_datagram(Bytes payload);
  std::optional<std::size_t> max_datagram_size() const;
  std::chrono::microseconds rtt() const;
  // Any thread: what the strand last published (connection_stats.cc).
  ConnectionStats stats() const;
  // Any thread: the counters of stream `id`, shared with its state on the strand.
  std::shared_ptr<StreamCounters> stream_counters(std::int64_t id);
  void close(std::uint64_t code, Bytes reason);
  // Any thread: bytes of memory held for received data the application has not read: the stream
  // buffers (their capacity, streams not yet accepted included) and the queued datagrams.
  std::size_t received_bytes_held() const { return rx_held_.load(std::memory_order_relaxed); }
  // Any thread: true when a write on stream `id` is known to fail: the peer stopped the stream,
  // or the connection is closing or closed. False promises nothing.
  bool write_known_to_fail(std::int64_t id) const;
  // Set-up: the place this connection runs in, given up when it ends.
  void hold_seat(std::shared_ptr<Seat> seat) { seat_ = std::move(seat); }
  // The last handle went.
  void release();
  // An Incoming was dropped before accept(): the attempt goes back to the queue.
  void return_to_endpoint();

  // --- liveness (connection_liveness.cc) ---
  // Any thread: whether this connection's packets go to `peer`.
  bool sends_to(const SockAddr& peer) const;
  // Any thread: a packet sent to this connection's peer met ICMP port unreachable; `quoted` is
  // the start of that packet. The connection ends as refused when the packet was one of its own.
  void on_port_unreachable(std::vector<std::uint8_t> quoted);

  // The context is being destroyed: drops every waiter (see context_registry.h).
  void abandon() noexcept override;
  std::shared_ptr<Abandonable> lock_self() noexcept override { return weak_from_this().lock(); }

  // For ngtcp2 trampolines.
  ngtcp2_conn* conn() const { return conn_.get(); }
  int on_recv_stream_data(std::uint32_t flags, std::int64_t id, std::uint64_t offset, const std::uint8_t* data,
                          std::size_t len);
  int on_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len);
  int on_stream_open(std::int64_t id);
  int on_stream_close(std::uint32_t flags, std::int64_t id, std::uint64_t code);
  int on_stream_reset(std::int64_t id, std::uint64_t code);
  int on_stop_sending(std::int64_t id, std::uint64_t code);
  int on_extend_max_streams(bool bidi);
  int on_extend_max_stream_data(std::int64_t id);
  int on_handshake_completed();
  int on_recv_datagram(const std::uint8_t* data, std::size_t len);
  int on_new_cid(ngtcp2_cid* cid, ngtcp2_stateless_reset_token* token, std::size_t len);
  int on_remove_cid(const ngtcp2_cid* cid);
  int on_stateless_reset();
  int on_lost_datagram();
  void on_qlog(std::uint32_t flags, const void* data, std::size_t len);
  ngtcp2_ssize write_one(ngtcp2_path* path, ngtcp2_pkt_info* pi, std::uint8_t* dest, std::size_t destlen,
                         ngtcp2_tstamp ts);


 private:
  // --- set-up (connection_setup.cc) ---
  ngtcp2_path path_to(const SockAddr& remote) const;
  // The TLS session of the connection, made once ngtcp2's connection exists; `config` is held
  // for as long as the session.
  Result<void, std::string> start_tls(std::shared_ptr<const void> config);
  // Binds the configured session to ngtcp2 and registers the connection's own IDs.
  void bind_tls(std::initializer_list<const ngtcp2_cid*> own_cids);
  void add_own_cid(const ConnectionId& cid);
  // Set-up: opens the connection's qlog trace when a directory is set (qlog.cc); the callback
  // ngtcp2 writes it through, or null.
  ngtcp2_qlog_write open_qlog(const ngtcp2_cid& odcid);

  // --- packets in (connection_rx.cc) ---
  void on_packets(PacketBatch batch);
  void read_packets();
  // After a turn of received packets: whether its flush may wait for the timer (see the definition).
  bool may_hold_ack(std::uint64_t lost_before);
  std::uint64_t packets_lost() const;

  // --- packets out (connection_tx.cc) ---
  // Sends what ngtcp2 has to send now. `unpaced_at` (closing only): the clock to write with, past
  // pacing waits; pacing is not updated and errors are left to the close that follows.
  void flush(ngtcp2_tstamp unpaced_at = 0);
  void schedule_flush();
  void run_scheduled_flush();
  void arm_timer();
  // Stream bytes or datagrams queued and not yet handed to ngtcp2.
  bool has_data_to_send();
  void on_timer();
  void send_close_packet();

  // --- errors and closing (connection_close.cc) ---
  // On the strand: closes with an application error (close(), or the last handle gone).
  void close_now(std::uint64_t code, ByteView reason);
  void fail(int rv);  // an ngtcp2 error from read/write/expiry
  void set_error(ConnectionError e);
  // `ts`: the clock for the close packet, 0 for now.
  void enter_closed(ConnectionError e, bool send_close, const ngtcp2_ccerr* ccerr, ngtcp2_tstamp ts = 0);
  void finish_draining();
  ConnectionError error_for_crypto_failure();
  // No longer counted by the endpoint as a connection that may send (see leave_endpoint).
  void leave_endpoint();

  // --- liveness (connection_liveness.cc): keep-alive PINGs, the deadline they set, port unreachable ---
  void apply_keep_alive();
  // After a turn of received packets: the peer was heard at `ts` if ngtcp2 took one of them.
  void note_packets_read(ngtcp2_tstamp ts);
  // With keep-alive: the time by which the peer must have answered, else it is taken for gone
  // (UINT64_MAX without keep-alive).
  ngtcp2_tstamp liveness_deadline() const;
  // Ends the connection as timed out when the deadline has passed; true when it did.
  bool liveness_lost(ngtcp2_tstamp now);
  bool quotes_own_packet(const std::vector<std::uint8_t>& quoted) const;
  void refused_by_peer_port(const std::vector<std::uint8_t>& quoted);

  // --- streams as a whole (connection_streams.cc) ---
  StreamState* find(std::int64_t id);
  // The flow-control credit left for new bytes on a sending stream (connection_credit.cc).
  std::uint64_t send_credit(const StreamState& s) const;
  StreamState& add_stream(std::int64_t id, bool local);
  void serve_openers();
  // A stream of ours for an opener: a spare one (opened for a caller that was cancelled), else a
  // new one from ngtcp2. 0, or ngtcp2's error (NGTCP2_ERR_STREAM_ID_BLOCKED: no room in the peer's
  // limit now).
  int take_local_stream(bool bidi, std::int64_t& id);
  // A stream handed back by a cancelled caller: first for the next opener.
  void return_local_stream(bool bidi, std::int64_t id);
  // True when it returned stream credit (the caller flushes).
  bool serve_accepters(bool bidi);
  bool return_stream_credit(StreamState& s);
  void drop_unaccepted();
  // Both drop the stream's state; true when that dropped received bytes (the caller flushes: they
  // gave the connection window back).
  bool maybe_forget(StreamState& s);
  bool forget(StreamState& s);

  // --- the send half (connection_send.cc) ---
  // Queues the stream in the send schedule when it may send and is not queued yet.
  void schedule(StreamState& s);
  // A stream next_to_send() gave out goes back when it may still send (see SendSchedule::put_back).
  void put_back_in_schedule(StreamState& s, bool sent);
  bool may_enter_schedule(const StreamState& s) const;
  StreamState* next_to_send();
  // `n` bytes of the stream went into a packet (`fin_offered`: see SendBuffer::advance).
  void advance(SendState& s, std::size_t n, bool fin_offered);
  void update_writers(StreamState& s);
  void release_acked(SendState& s);
  void drop_unsent(SendState& s);
  std::uint64_t write_share() const;

  // --- the receive half (connection_recv.cc) ---
  void serve_readers(StreamState& s);
  void apply_extends();  // outside ngtcp2 callbacks only; the caller flushes next
  void serve_arrivals();  // serves the readers of streams that got data this turn
  void stop_now(std::int64_t id, std::uint64_t code);
  // Drops the stream's received bytes (they count as read for the connection window); returns how
  // many.
  std::uint64_t discard_received(RecvState& r);
  void return_connection_credit(std::uint64_t n);

  // --- datagrams (connection_datagrams.cc) ---
  void serve_datagram_readers();
  Bytes pop_datagram();  // the oldest queued datagram, taken out of the buffer's count
  void unpop_datagram(Bytes d);  // a datagram handed back, first in the queue again

  // --- statistics (connection_stats.cc) ---
  void publish_stats();
  // On the strand: a new stream's counters, registered for its halves; and their removal.
  StreamCounters& add_stream_counters(StreamState& s);
  void forget_stream_counters(std::int64_t id);

  // --- identity and place ---
  std::shared_ptr<EndpointImpl> endpoint_;
  Strand strand_;
  ContextRegistry* registry_ = nullptr;
  SockAddr local_, remote_;
  TransportConfig transport_;
  bool server_ = false;
  ngtcp2_crypto_conn_ref conn_ref_{};
  std::vector<ConnectionId> cids_;  // registered with the endpoint
  std::shared_ptr<Seat> seat_;       // until the connection ends (see seats.h)

  // --- state of the connection ---
  bool handshake_done_ = false;
  std::optional<ConnectionError> error_;
  std::atomic<bool> closing_or_closed_{false};  // close() was called or the connection ended (any thread)
  bool draining_ = false;  // closing or draining period, no more sending except close
  Bytes close_packet_;
  std::uint64_t closing_rx_ = 0;  // packets received in the closing period
  bool released_ = false;
  bool reset_received_ = false;
  bool left_endpoint_ = false;  // leave_endpoint() ran
  WaitList<VoidResult> handshake_waiters_;
  WaitList<ConnectionError> closed_waiters_;

  // --- timer and liveness ---
  asio::steady_timer timer_;
  bool timer_armed_ = false;  // a wait for armed_expiry_ is pending
  ngtcp2_tstamp armed_expiry_ = 0;
  ngtcp2_tstamp last_rx_ts_ = 0;        // with keep-alive: when ngtcp2 last took a packet
  std::uint64_t packets_taken_ = 0;     // with keep-alive: ngtcp2's count of packets taken by then
  ngtcp2_tstamp liveness_recheck_ = 0;  // the deadline is not looked at before this

  // --- packets in ---
  // Received packets not read yet, in arrival order; a turn reads a bounded
  // number of them (see read_packets).
  std::deque<PacketBatch> rx_queue_;
  std::size_t rx_next_ = 0;  // next packet of rx_queue_.front()
  bool rx_turn_queued_ = false;
  std::size_t rx_unacked_ = 0;    // packets read since a packet was last sent
  bool rx_carried_data_ = false;  // this turn's packets held stream data or a datagram

  // --- packets out ---
  std::atomic<bool> flush_posted_{false};
  // On the strand: stream writes since the scheduled flush last looked, and how many turns it has
  // waited for more (see run_scheduled_flush).
  std::size_t writes_unflushed_ = 0;
  int flush_waits_ = 0;
  bool send_blocked_ = false;
  std::unique_ptr<std::uint8_t[]> tx_buf_;  // a train being written
  std::size_t tx_capacity_ = 0;
  Bytes pending_tx_;  // a train the socket refused for now
  std::size_t pending_gso_ = 0;

  // --- streams ---
  std::unordered_map<std::int64_t, std::unique_ptr<StreamState>> streams_;
  std::deque<std::int64_t> incoming_bi_, incoming_uni_;
  std::deque<std::int64_t> spare_bi_, spare_uni_;  // opened for a caller that cancelled
  WaitList<StreamIdResult> accept_bi_, accept_uni_, open_bi_, open_uni_;
  // The streams whose STOP_SENDING arrived, until they are forgotten; read from any thread.
  mutable std::mutex stopped_mu_;
  std::vector<std::int64_t> stopped_ids_;       // guarded by stopped_mu_
  std::atomic<std::size_t> stopped_count_{0};  // stopped_ids_.size(), readable without the lock
  // Send side: the schedule by priority, and the streams with unacknowledged bytes.
  SendSchedule schedule_;
  std::size_t sending_streams_ = 0;
  // Receive side: streams whose window is to be extended, and those that got data this turn.
  std::vector<std::int64_t> to_extend_;
  std::vector<std::int64_t> arrivals_;
  std::atomic<std::size_t> rx_held_{0};  // see received_bytes_held()

  // --- datagrams ---
  std::deque<Bytes> dgram_in_;
  std::size_t dgram_in_bytes_ = 0;  // payloads plus kDatagramCost each
  WaitList<DatagramResult> dgram_readers_;
  std::mutex dgram_mu_;  // guards dgram_out_, dgram_out_bytes_ and lost_for_datagrams_
  std::deque<Bytes> dgram_out_;
  std::size_t dgram_out_bytes_ = 0;
  std::optional<ConnectionError> lost_for_datagrams_;
  Bytes dgram_inflight_;
  std::uint64_t dgram_id_ = 0;
  std::atomic<std::uint64_t> peer_max_dgram_{0};
  std::atomic<std::size_t> max_dgram_{0};

  // --- statistics ---
  std::atomic<std::int64_t> rtt_us_{0};
  ConnectionCounters counters_;
  std::uint64_t payload_sent_ = 0;  // stream and datagram bytes first sent (strand)
  mutable std::mutex stream_counters_mu_;
  std::unordered_map<std::int64_t, std::shared_ptr<StreamCounters>> stream_counters_;  // guarded

  // --- the C objects, declared last so that they go first, in reverse order of declaration ---
  // ngtcp2 writes the qlog trace up to the connection's deletion: the file outlives conn_.
  std::unique_ptr<QlogFile> qlog_;
  // The TLS configuration goes only after the session (gnutls_deinit): GnuTLS's count of the
  // sessions using a priority cache is not safe against the session and the configuration
  // letting go of it at once on two threads (the cache then leaks).
  std::shared_ptr<const void> tls_config_;
  CHandle<ngtcp2_conn, ngtcp2_conn_del> conn_;
  // The session goes first: ngtcp2's connection holds it as its TLS handle.
  CHandle<gnutls_session_int, gnutls_deinit> session_;
};

}  // namespace wt::quic::detail
