// The TLS exporter of a connection (RFC 8446 section 7.5; GnuTLS offers it as RFC 5705's
// interface, which for TLS 1.3 computes the TLS 1.3 exporter).
#include <gnutls/gnutls.h>

#include "quic/detail/connection_impl.h"
#include "quic/detail/wait_list.h"

namespace wt::quic::detail {

void ConnectionImpl::export_keying_material(Bytes label, Bytes context, std::size_t length,
                                            std::shared_ptr<Pending<KeyingMaterialResult>> p) {
  if (p->cancelled()) return;  // its caller has had its answer
  if (error_) {
    complete(p, KeyingMaterialResult(Err(KeyingMaterialError{KeyingMaterialError::Kind::ConnectionLost, error_, {}})));
    return;
  }
  if (!handshake_done_) {
    complete(p, KeyingMaterialResult(
        Err(KeyingMaterialError{KeyingMaterialError::Kind::TlsFailure, std::nullopt, "handshake not complete"})));
    return;
  }
  Bytes out(length);
  // The TLS session is touched only here, on the connection's strand.
  int rv = gnutls_prf_rfc5705(session_.get(), label.size(), reinterpret_cast<const char*>(label.data()), context.size(),
                              reinterpret_cast<const char*>(context.data()), out.size(),
                              reinterpret_cast<char*>(out.data()));
  if (rv != GNUTLS_E_SUCCESS) {
    complete(p, KeyingMaterialResult(
        Err(KeyingMaterialError{KeyingMaterialError::Kind::TlsFailure, std::nullopt, gnutls_strerror(rv)})));
    return;
  }
  complete(p, KeyingMaterialResult(std::move(out)));
}

}  // namespace wt::quic::detail
