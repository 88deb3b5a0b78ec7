#pragma once
// Configurations that the public API does not allow, for tests only.
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "quic/tls_config.h"

namespace wt::quic::detail {

// A server configuration like ServerTlsConfig::create's that offers and accepts
// only the ALPN protocol `alpn` instead of "h3".
Result<std::shared_ptr<const ServerTlsConfig>, TlsError> server_tls_with_alpn(std::vector<Bytes> chain_der,
                                                                             Bytes key_der, std::string alpn);

}  // namespace wt::quic::detail
