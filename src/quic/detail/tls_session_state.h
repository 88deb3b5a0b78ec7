#pragma once
// What a configured GnuTLS session carries of its configuration: stored as the
// private data of a session-local TLS extension that is never sent, so GnuTLS
// frees it in gnutls_deinit and the session pointer stays free for ngtcp2.
#include <gnutls/gnutls.h>

#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "quic/tls_config.h"

namespace wt::quic::detail {

struct SessionState {
  virtual ~SessionState() = default;
};

// A client session's state: the policy to run, the name it judges against,
// and why the certificate was refused.
struct ClientSessionState final : SessionState {
  std::shared_ptr<const ClientTlsConfig::Impl> config;  // keeps credentials and priority alive
  std::string server_name;                              // as given to configure
  bool custom_requirements = false;                     // W3C custom certificate requirements too
  std::string failure;                                  // refusal reason, empty while none
};

// A server session's state: only keeps the configuration alive.
struct ServerSessionState final : SessionState {
  std::shared_ptr<const ServerTlsConfig::Impl> config;
};

// Hands `state` to `session`; GnuTLS deletes it in gnutls_deinit. Fails when the
// session already carries one.
Result<void, TlsError> attach_state(gnutls_session_t session, std::unique_ptr<SessionState> state);

// The state attached to `session`, or null.
SessionState* state_of(gnutls_session_t session) noexcept;

}  // namespace wt::quic::detail
