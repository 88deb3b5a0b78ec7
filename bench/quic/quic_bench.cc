// Loopback throughput of the QUIC transport against GnuTLS TLS 1.3 over TCP.
//
//   quic_bench [MiB (default 1024)] [only: tcp|one|hundred|datagrams]
//
// The QUIC ends run on the shared runtime, one worker per core this process may use: run it under
// `taskset -c 0,1` to measure a 2-core machine.
//
// Prints MB/s for one stream, for 100 concurrent streams, 1200-byte datagrams
// per second, the same bytes over TLS 1.3 on TCP, and the ratios. Not a test.
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "base/c_handle.h"
#include "quic/quic_endpoint.h"
#include "quic/tls_config.h"
#include "runtime/runtime.h"

namespace {

using namespace wt;
using namespace wt::quic;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// A self-signed certificate and its private key, both DER encoded. One pair serves every
// benchmark, so the QUIC and TCP servers present the same credentials.
struct Cert {
  Bytes der, key;
};

// gnutls_free is a pointer variable rather than a function, so it cannot be a template argument
// itself; this wrapper can.
void free_gnutls_memory(void* data) noexcept { gnutls_free(data); }
using GnutlsBytes = CHandle<unsigned char, free_gnutls_memory>;
using TlsCredentials = CHandle<gnutls_certificate_credentials_st, gnutls_certificate_free_credentials>;
using TlsSession = CHandle<gnutls_session_int, gnutls_deinit>;

// Takes ownership of d.data, which GnuTLS allocated: the handle frees it on return, even if the
// copy throws. The caller must not read or free the datum afterwards.
Bytes bytes_of(const gnutls_datum_t& d) {
  const GnutlsBytes owned(d.data);
  return Bytes(d.data, d.data + d.size);
}

// Builds a P-256 key and an X.509 certificate for "localhost" in memory, so the benchmark needs no
// files.
Cert make_cert() {
  gnutls_x509_privkey_t key;
  gnutls_x509_privkey_init(&key);
  const CHandle<gnutls_x509_privkey_int, gnutls_x509_privkey_deinit> key_owner(key);
  gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
  gnutls_x509_crt_t crt;
  gnutls_x509_crt_init(&crt);
  const CHandle<gnutls_x509_crt_int, gnutls_x509_crt_deinit> crt_owner(crt);
  // Extensions such as the subject alternative name below exist only in version 3 certificates.
  gnutls_x509_crt_set_version(crt, 3);
  unsigned char serial[4] = {1, 2, 3, 4};
  gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
  // Valid from an hour ago until a day ahead, so each run needs a fresh certificate but none is
  // rejected as not yet valid.
  gnutls_x509_crt_set_activation_time(crt, std::time(nullptr) - 3600);
  gnutls_x509_crt_set_expiration_time(crt, std::time(nullptr) + 86400);
  gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "localhost", 9);
  gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, "localhost", 9, GNUTLS_FSAN_SET);
  gnutls_x509_crt_set_key(crt, key);
  // Issuer and subject are the same certificate, which makes it self-signed. Signing comes last
  // because the signature covers every field set above.
  gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0);
  Cert c;
  gnutls_datum_t d;
  gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &d);
  c.der = bytes_of(d);
  gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_DER, &d);
  c.key = bytes_of(d);
  return c;
}

// The certificate made for the run chains to no root, so the QUIC client takes whatever the server
// presents; the empty Result is the success value.
class AcceptAll final : public CertificateVerifier {
 public:
  Result<void, std::string> verify(ByteView, std::span<const ByteView>, std::string_view) const override {
    return {};
  }
};

// Decimal megabytes, not MiB: 1 GiB (1073741824 bytes) in one second gives 1073.7.
double mbps(std::uint64_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

// --- QUIC ---

// Both ends on the shared runtime, as the module runs them: the client on one worker's context,
// the server on the next one's.
struct QuicRig {
  // Declared first because members initialise in declaration order and both executors come from
  // this handle.
  runtime::Handle rt = runtime::acquire();
  runtime::Executor client_ex = rt.executor();
  runtime::Executor server_ex = rt.executor();
  std::optional<QuicEndpoint> server, client;
  ClientConfig client_cfg;

  explicit QuicRig(const Cert& cert) {
    ServerConfig sc{*ServerTlsConfig::create({cert.der}, cert.key), {}};
    // Port 0 lets the kernel choose a free port; connect() reads the real one back through
    // local_address().
    server = *QuicEndpoint::server(server_ex, sc, {asio::ip::make_address("127.0.0.1"), 0});
    client = *QuicEndpoint::client(client_ex);
    client_cfg = ClientConfig{*ClientTlsConfig::with_verifier(std::make_shared<AcceptAll>()), {}};
  }
  ~QuicRig() {
    // The endpoints run on the runtime's contexts, so they go before the runtime is released.
    server.reset();
    client.reset();
    rt.release();
  }
  // Runs `task` on a strand of the client's context (the awaitable operators need one).
  template <class T>
  T run(asio::awaitable<T> task) {
    // Blocks the calling thread until the task ends, so it must be called from outside the
    // runtime's workers. Callers rely on the blocking: their tasks capture locals by reference.
    return asio::co_spawn(asio::make_strand(client_ex), std::move(task), asio::use_future).get();
  }
};

asio::awaitable<Result<QuicConnection, ConnectionError>> accept_one(QuicEndpoint ep) {
  auto incoming = co_await ep.accept();
  if (!incoming) co_return Err(ConnectionError::of(ConnectionError::Kind::LocallyClosed));
  auto op = incoming->accept();
  co_return co_await std::move(op);
}

asio::awaitable<std::pair<QuicConnection, QuicConnection>> connect(QuicRig& rig) {
  auto connecting = rig.client->connect(rig.client_cfg, rig.server->local_address(), "localhost");
  // Both halves must run at once: the client's handshake cannot finish until the server has
  // accepted the attempt.
  auto op = connecting->handshake() && accept_one(*rig.server);
  auto [c, s] = co_await std::move(op);
  co_return std::pair{std::move(*c), std::move(*s)};
}

// The stream and the block's shared_ptr are taken by value, so the coroutine frame keeps them
// alive when it runs detached. All streams send from the same block, so memory does not grow with
// their number.
asio::awaitable<void> send_bytes(QuicSendStream s, std::uint64_t total, std::shared_ptr<const Bytes> block) {
  // sent may step past total on the last pass, but the write itself is trimmed. For 10737418 bytes
  // in 1 MiB blocks, ten full blocks make 10485760 and the eleventh write carries 251658.
  for (std::uint64_t sent = 0; sent < total; sent += block->size()) {
    SharedBytes bytes{block, ByteView(*block).first(std::min<std::uint64_t>(block->size(), total - sent))};
    auto op = s.write_all(bytes);
    if (!co_await std::move(op)) break;
  }
  (void)s.finish();
}

// Returns the number of bytes read up to the stream's end. An error is printed and also ends the
// count, so a broken transfer still reports what arrived.
asio::awaitable<std::uint64_t> drain(QuicRecvStream r) {
  std::uint64_t n = 0;
  for (;;) {
    auto op = r.read_chunk(1 << 20);
    auto c = co_await std::move(op);
    if (!c) std::fprintf(stderr, "read failed after %llu bytes: %s\n", static_cast<unsigned long long>(n), c.error().text().c_str());
    if (!c || !*c) co_return n;
    n += (*c)->bytes.size();
  }
}

double quic_streams(const Cert& cert, std::uint64_t total, int streams) {
  QuicRig rig(cert);
  return rig.run([&]() -> asio::awaitable<double> {
    auto [client, server] = co_await connect(rig);
    auto block = std::make_shared<const Bytes>(1 << 20, 0x42);
    auto ex = co_await asio::this_coro::executor;
    std::atomic<std::uint64_t> received{0};
    // Started after connect(), so the handshake is not part of the measured time.
    auto start = Clock::now();
    std::vector<std::future<void>> done;
    for (int i = 0; i < streams; ++i) {
      auto s = co_await client.open_uni();
      // Integer division drops the remainder: 1 GiB over 100 streams is 10737418 bytes each, 24
      // short of the total. The rate is unaffected because it uses the bytes received.
      asio::co_spawn(ex, send_bytes(*s, total / streams, block), asio::detached);
      // The callable form: co_spawn keeps the lambda (and its captures) alive.
      done.push_back(asio::co_spawn(rig.server_ex, [&received, server = server]() mutable -> asio::awaitable<void> {
        auto r = co_await server.accept_uni();
        if (r) received += co_await drain(*r);
      }, asio::use_future));
    }
    for (auto& f : done) {
      // Blocking on the future would hold up the worker that also runs the client's sends. The
      // wait also keeps `received` alive while server tasks refer to it, and its 2 ms step bounds
      // how finely the end is timed.
      while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        asio::steady_timer t(ex, std::chrono::milliseconds(2));  // bench only: polls its own futures
        co_await t.async_wait(asio::use_awaitable);
      }
    }
    double rate = mbps(received.load(), Clock::now() - start);
    client.close(0, {});
    co_return rate;
  }());
}

double quic_datagrams(const Cert& cert, std::uint64_t count) {
  QuicRig rig(cert);
  return rig.run([&]() -> asio::awaitable<double> {
    auto [client, server] = co_await connect(rig);
    auto ex = co_await asio::this_coro::executor;
    std::atomic<std::uint64_t> got{0};
    std::atomic<bool> stop{false};
    asio::co_spawn(rig.server_ex, [&, server = server]() mutable -> asio::awaitable<void> {
      while (!stop) {
        auto d = co_await server.read_datagram();
        if (!d) co_return;
        ++got;
      }
    }, asio::detached);
    Bytes payload(1200, 0x17);
    // 1200-byte datagrams fit only once path MTU discovery has raised the packet size.
    for (int i = 0; i < 1000 && client.max_datagram_size() < payload.size(); ++i) {
      // Gives up after 1000 waits of at least 1 ms and goes on to send anyway; a datagram that is
      // then refused ends the send loop with a message.
      asio::steady_timer t(ex, std::chrono::milliseconds(1));
      co_await t.async_wait(asio::use_awaitable);
    }
    auto start = Clock::now();
    for (std::uint64_t i = 0; i < count; ++i) {
      if (auto sent = client.send_datagram(payload); !sent) {
        std::fprintf(stderr, "datagram %llu not sent: %s\n", static_cast<unsigned long long>(i), sent.error().text().c_str());
        break;
      }
      // The pauses are part of the measured time. For 200000 datagrams there are 782 of them, at
      // least 156 ms in all, which caps the result near 1.28 million datagrams per second.
      if (i % 256 == 0) {  // let the connection drain its queue
        asio::steady_timer t(ex, std::chrono::microseconds(200));
        co_await t.async_wait(asio::use_awaitable);
      }
    }
    auto elapsed = Clock::now() - start;
    stop = true;
    client.close(0, {});
    // Counts arrivals, not sends, since datagrams may be lost; those not yet read at this point
    // are left out.
    co_return static_cast<double>(got.load()) / std::chrono::duration<double>(elapsed).count();
  }());
}

// --- TLS 1.3 over TCP (GnuTLS), the baseline ---

double tls_tcp(const Cert& cert, std::uint64_t total) {
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(lfd, 1);
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Drops every protocol version and adds back TLS 1.3, so neither end can negotiate an older one.
  const char* prio = "NORMAL:-VERS-ALL:+VERS-TLS1.3";

  std::atomic<std::uint64_t> received{0};
  // The thread uses this function's locals by reference, so it is joined before they go away. The
  // socket is already listening, so the client may connect before accept() runs.
  std::thread server([&] {
    int fd = ::accept(lfd, nullptr, nullptr);
    gnutls_certificate_credentials_t cred;
    gnutls_certificate_allocate_credentials(&cred);
    const TlsCredentials cred_owner(cred);  // declared first: freed after the session
    gnutls_datum_t c{const_cast<unsigned char*>(cert.der.data()), static_cast<unsigned>(cert.der.size())};
    gnutls_datum_t k{const_cast<unsigned char*>(cert.key.data()), static_cast<unsigned>(cert.key.size())};
    gnutls_certificate_set_x509_key_mem(cred, &c, &k, GNUTLS_X509_FMT_DER);
    gnutls_session_t s;
    gnutls_init(&s, GNUTLS_SERVER);
    const TlsSession session_owner(s);
    gnutls_priority_set_direct(s, prio, nullptr);
    gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred);
    gnutls_transport_set_int(s, fd);
    if (gnutls_handshake(s) == 0) {
      std::vector<char> buf(1 << 16);
      for (;;) {
        ssize_t n = gnutls_record_recv(s, buf.data(), buf.size());
        // Zero is the peer's orderly close and a negative value an error; either ends the count.
        if (n <= 0) break;
        received += static_cast<std::uint64_t>(n);
      }
    }
    ::close(fd);
  });
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  gnutls_certificate_credentials_t cred;
  gnutls_certificate_allocate_credentials(&cred);
  const TlsCredentials cred_owner(cred);  // declared first: freed after the session
  gnutls_session_t s;
  gnutls_init(&s, GNUTLS_CLIENT);
  const TlsSession session_owner(s);
  gnutls_priority_set_direct(s, prio, nullptr);
  gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred);
  gnutls_transport_set_int(s, fd);
  double rate = 0;
  if (gnutls_handshake(s) == 0) {
    std::vector<char> block(1 << 16, 0x42);
    auto start = Clock::now();
    for (std::uint64_t sent = 0; sent < total;) {
      // GnuTLS sends at most one record per call, 16384 bytes at the usual limit, so a 64 KiB
      // request is cut short and sent must advance by n. Restarting at the block's beginning is
      // harmless because its bytes are all equal.
      ssize_t n = gnutls_record_send(s, block.data(), std::min<std::uint64_t>(block.size(), total - sent));
      if (n <= 0) break;
      sent += static_cast<std::uint64_t>(n);
    }
    // Sends the close alert without waiting for a reply. The server's receive loop ends on it,
    // which lets join() return.
    gnutls_bye(s, GNUTLS_SHUT_WR);
    server.join();
    // Read after the join, so the count is final and the time runs until the server has received
    // everything.
    rate = mbps(received.load(), Clock::now() - start);
  } else {
    server.join();
  }
  ::close(fd);
  ::close(lfd);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0, which makes the transfers empty.
  std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t total = mib << 20;
  Cert cert = make_cert();
  std::printf("cores %u, worker threads %zu, %llu MiB per transfer\n", std::thread::hardware_concurrency(),
              runtime::acquire().threads(), static_cast<unsigned long long>(mib));
  const std::string only = argc > 2 ? argv[2] : "";
  // With no name given every benchmark runs; an unknown name runs none.
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  // Stays 0 when the TCP baseline is skipped or fails, and the ratios below then print as 0.00
  // instead of dividing by zero.
  double tcp = 0;
  if (wanted("tcp")) {
    tcp = tls_tcp(cert, total);
    std::printf("TLS 1.3 over TCP (GnuTLS):  %8.1f MB/s\n", tcp);
  }
  if (wanted("one")) {
    double one = quic_streams(cert, total, 1);
    std::printf("QUIC, 1 stream:             %8.1f MB/s  (%.2f x TCP)\n", one, tcp > 0 ? one / tcp : 0.0);
  }
  if (wanted("hundred")) {
    double hundred = quic_streams(cert, total, 100);
    std::printf("QUIC, 100 streams:          %8.1f MB/s  (%.2f x TCP)\n", hundred, tcp > 0 ? hundred / tcp : 0.0);
  }
  if (wanted("datagrams")) {
    double dgrams = quic_datagrams(cert, 200000);
    std::printf("QUIC, 1200-byte datagrams:  %8.0f datagrams/s received (%.1f MB/s)\n", dgrams, dgrams * 1200 / 1e6);
  }
  return 0;
}
