/*
 * Keeps a set of raw pointers to the live objects of one execution context, so that the context's
 * shutdown can abandon them.
 */
#include "quic/detail/context_registry.h"

#include <vector>

#include <asio/execution/context.hpp>
#include <asio/query.hpp>

namespace wt::quic::detail {
asio::execution_context::id ContextRegistry::id;

ContextRegistry& ContextRegistry::of(const asio::any_io_executor& executor) {
  // The first call for a context creates its registry; later calls find the same one.
  return asio::use_service<ContextRegistry>(asio::query(executor, asio::execution::context));
}

void ContextRegistry::add(Abandonable* object) {
  std::lock_guard lock(mu_);
  objects_.insert(object);
  // Stored under the lock, so published counts follow the order of the changes.
  live_->store(objects_.size(), std::memory_order_release);
}

void ContextRegistry::remove(Abandonable* object) noexcept {
  std::lock_guard lock(mu_);
  objects_.erase(object);
  live_->store(objects_.size(), std::memory_order_release);
}

void ContextRegistry::shutdown() {
  std::vector<std::shared_ptr<Abandonable>> alive;
  {
    std::lock_guard lock(mu_);
    // An object already being destroyed yields null and is skipped; the others stay alive until
    // abandoned.
    for (Abandonable* o : objects_)
      if (auto s = o->lock_self()) alive.push_back(std::move(s));
  }
  // No lock held: dropping handlers destroys frames, which may release objects
  // that unregister themselves.
  for (auto& o : alive) o->abandon();
}

}  // namespace wt::quic::detail
