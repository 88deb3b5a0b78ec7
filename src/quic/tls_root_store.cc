#include "quic/detail/tls_gnutls.h"
#include "quic/detail/tls_root_store.h"

namespace wt::quic {

using detail::tls_error;

namespace {

std::unique_ptr<RootStore::Impl> new_store() {
  auto impl = std::make_unique<RootStore::Impl>();
  gnutls_x509_trust_list_t raw = nullptr;
  int rv = gnutls_x509_trust_list_init(&raw, 0);
  if (rv < 0)
    impl->init_error = rv;
  else
    impl->list.reset(raw);
  return impl;
}

}  // namespace

RootStore::RootStore() : impl_(new_store()) {}

RootStore::~RootStore() = default;
RootStore::RootStore(RootStore&&) noexcept = default;
RootStore& RootStore::operator=(RootStore&&) noexcept = default;

Result<void, TlsError> RootStore::add_der(ByteView certificate_der) {
  if (!impl_) impl_ = new_store();  // a moved-from store is usable again, empty
  if (!impl_->list) return Err(tls_error(impl_->init_error));
  auto crt = detail::parse_certificate(certificate_der);
  if (!crt) return Err(std::move(crt).error());
  gnutls_x509_crt_t raw = crt->get();
  // The list owns the certificate once it is in (GNUTLS_TL_NO_DUPLICATES
  // replaces an equal one, freeing the older copy).
  if (gnutls_x509_trust_list_add_cas(impl_->list.get(), &raw, 1, GNUTLS_TL_NO_DUPLICATES) != 1)
    return Err(tls_error(GNUTLS_E_MEMORY_ERROR));
  crt->release();
  ++impl_->count;
  return {};
}

std::size_t RootStore::size() const noexcept { return impl_ ? impl_->count : 0; }

}  // namespace wt::quic
