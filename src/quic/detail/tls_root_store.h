#pragma once
// The inside of RootStore, for ClientTlsConfig::with_roots.
#include <cstddef>

#include "quic/detail/tls_gnutls.h"
#include "quic/tls_config.h"

namespace wt::quic {

struct RootStore::Impl {
  detail::TrustList list;  // null when gnutls_x509_trust_list_init failed
  int init_error = GNUTLS_E_MEMORY_ERROR;
  std::size_t count = 0;
};

}  // namespace wt::quic
