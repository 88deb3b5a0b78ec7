// Setting a connection up: ngtcp2's callbacks, settings and transport parameters from the
// transport values, the client's and the server's connection with its TLS session, the
// connection IDs it registers with the endpoint, and the end of the handshake.
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>

#include <asio/post.hpp>

#include "quic/detail/clock.h"
#include "quic/detail/connection_impl.h"
#include "quic/detail/endpoint_impl.h"
#include "quic/detail/tls_transport_parameters.h"
#include "quic/detail/wait_list.h"
#include "quic/tls_config.h"

namespace wt::quic::detail {
namespace {

// Largest DATAGRAM frame we accept (RFC 9221 section 3); the receive buffer bounds
// how many are kept.
constexpr std::uint64_t kMaxDatagramFrame = 65535;

void random_bytes(std::uint8_t* out, std::size_t n) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, out, n) != 0) {
    // gnutls_rnd fails only when the system RNG is unusable; fall back to nonce quality.
    (void)gnutls_rnd(GNUTLS_RND_NONCE, out, n);
  }
}

ngtcp2_cid random_cid() {
  ngtcp2_cid cid;
  cid.datalen = kCidLength;
  random_bytes(cid.data, kCidLength);
  return cid;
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

}  // namespace

ConnectionImpl::ConnectionImpl(std::shared_ptr<EndpointImpl> endpoint, Strand strand, SockAddr local,
                               SockAddr remote, TransportConfig transport)
    : endpoint_(std::move(endpoint)),
      strand_(std::move(strand)),
      local_(local),
      remote_(remote),
      transport_(transport),
      timer_(strand_) {
  registry_ = &ContextRegistry::of(strand_.get_inner_executor());
  registry_->add(this);
  endpoint_->connection_made();
}

ConnectionImpl::~ConnectionImpl() {
  registry_->remove(this);
  for (const ConnectionId& cid : cids_) endpoint_->remove_cid(cid);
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
  const ngtcp2_cid dcid = random_cid(), scid = random_cid();
  const ngtcp2_callbacks cb = make_callbacks(false);
  ngtcp2_settings settings = make_settings(transport_);
  settings.qlog_write = open_qlog(dcid);
  const ngtcp2_transport_params tp = make_params(transport_);
  const ngtcp2_path path = path_to(remote_);
  ngtcp2_conn* conn = nullptr;
  int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &tp, nullptr,
                                  this);
  if (rv != 0) return Err(std::string(ngtcp2_strerror(rv)));
  conn_.reset(conn);
  if (auto started = start_tls(params.tls); !started) return started;
  if (auto configured = params.tls->configure(session_.get(), params.server_name); !configured)
    return Err(configured.error().text());
  bind_tls({&scid});
  return {};
}

Result<void, std::string> ConnectionImpl::init_server(const ServerParams& params, const ngtcp2_pkt_hd& hd) {
  server_ = true;
  const ngtcp2_cid scid = random_cid();
  const ngtcp2_callbacks cb = make_callbacks(true);
  ngtcp2_settings settings = make_settings(transport_);
  settings.qlog_write = open_qlog(hd.dcid);
  ngtcp2_transport_params tp = make_params(transport_);
  tp.original_dcid = hd.dcid;
  tp.original_dcid_present = 1;
  tp.stateless_reset_token_present = 1;
  if (ngtcp2_crypto_generate_stateless_reset_token(tp.stateless_reset_token, endpoint_->reset_secret(), 32,
                                                   &scid) != 0)
    return Err(std::string("stateless reset token"));
  const ngtcp2_path path = path_to(remote_);
  ngtcp2_conn* conn = nullptr;
  int rv = ngtcp2_conn_server_new(&conn, &hd.scid, &scid, &path, hd.version, &cb, &settings, &tp, nullptr, this);
  if (rv != 0) return Err(std::string(ngtcp2_strerror(rv)));
  conn_.reset(conn);
  if (auto started = start_tls(params.tls); !started) return started;
  require_transport_parameters(session_.get());
  if (auto configured = params.tls->configure(session_.get()); !configured) return Err(configured.error().text());
  bind_tls({&scid, &hd.dcid});
  return {};
}

ngtcp2_path ConnectionImpl::path_to(const SockAddr& remote) const {
  return ngtcp2_path{{const_cast<sockaddr*>(local_.get()), local_.len},
                     {const_cast<sockaddr*>(remote.get()), remote.len}, nullptr};
}

Result<void, std::string> ConnectionImpl::start_tls(std::shared_ptr<const void> config) {
  apply_keep_alive();
  // Held from here on: a session that was given part of the configuration must not outlive it.
  tls_config_ = std::move(config);
  gnutls_session_t session = nullptr;
  // A client sends one key share, for the first group (X25519): the default, a share for each of
  // the first two groups, costs a P-256 key pair per connection that almost no server takes; a
  // server without X25519 asks for another share (one more round trip).
  const unsigned flags = server_ ? GNUTLS_SERVER : GNUTLS_CLIENT | GNUTLS_KEY_SHARE_TOP;
  int rv = gnutls_init(&session, flags | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv != 0) return Err(std::string(gnutls_strerror(rv)));
  session_.reset(session);
  rv = server_ ? ngtcp2_crypto_gnutls_configure_server_session(session)
               : ngtcp2_crypto_gnutls_configure_client_session(session);
  if (rv != 0) return Err(std::string("TLS set-up failed"));
  return {};
}

void ConnectionImpl::bind_tls(std::initializer_list<const ngtcp2_cid*> own_cids) {
  conn_ref_.get_conn = cb_get_conn;
  conn_ref_.user_data = this;
  gnutls_session_set_ptr(session_.get(), &conn_ref_);
  ngtcp2_conn_set_tls_native_handle(conn_.get(), session_.get());
  for (const ngtcp2_cid* cid : own_cids) add_own_cid(ConnectionId(*cid));
}

void ConnectionImpl::add_own_cid(const ConnectionId& cid) {
  endpoint_->add_cid(cid, shared_from_this());
  cids_.push_back(cid);
}

void ConnectionImpl::start() {
  asio::post(strand_, [self = shared_from_this()] { self->flush(); });
}

void ConnectionImpl::wait_handshake(std::shared_ptr<Pending<VoidResult>> p) {
  if (error_) {
    complete(p, VoidResult(Err(*error_)));
  } else if (handshake_done_) {
    complete(p, VoidResult());
  } else {
    handshake_waiters_.push(std::move(p));
  }
}

int ConnectionImpl::on_handshake_completed() {
  handshake_done_ = true;
  if (const ngtcp2_transport_params* p = ngtcp2_conn_get_remote_transport_params2(conn_.get()))
    peer_max_dgram_ = p->max_datagram_frame_size;
  publish_stats();
  handshake_waiters_.complete_all(VoidResult());
  return 0;
}

int ConnectionImpl::on_new_cid(ngtcp2_cid* cid, ngtcp2_stateless_reset_token* token, std::size_t len) {
  cid->datalen = len;
  random_bytes(cid->data, len);
  if (ngtcp2_crypto_generate_stateless_reset_token(token->data, endpoint_->reset_secret(), 32, cid) != 0)
    return NGTCP2_ERR_CALLBACK_FAILURE;
  add_own_cid(ConnectionId(*cid));
  return 0;
}

int ConnectionImpl::on_remove_cid(const ngtcp2_cid* cid) {
  const ConnectionId id(*cid);
  endpoint_->remove_cid(id);
  std::erase(cids_, id);
  return 0;
}

}  // namespace wt::quic::detail
