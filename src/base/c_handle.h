#pragma once
// CHandle<T, Free>: the sole owner of an object of a C library, given back with Free when the
// handle goes. It replaces one hand-written deleter struct per C type:
//
//   CHandle<gnutls_session_int, gnutls_deinit> session;
//   gnutls_session_t raw = nullptr;
//   if (gnutls_init(&raw, GNUTLS_CLIENT) == 0) session.reset(raw);
//
// Free may be a function or a captureless lambda (for a free function with more arguments).
// Members of a class are destroyed in reverse order of declaration: where a C library needs one
// object freed before another, declare the one freed last first.
#include <memory>

namespace wt {

template <auto Free>
struct CFree {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

template <class T, auto Free>
using CHandle = std::unique_ptr<T, CFree<Free>>;

}  // namespace wt
