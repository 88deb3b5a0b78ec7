#pragma once
// Per execution context: every endpoint and connection whose strands run on that
// context. A task suspended on one of their operations and the object itself keep
// each other alive (the task's frame holds a handle, the object's wait list holds
// the task's handler), so destroying the context alone would leak both. When Asio
// destroys the context it calls shutdown(), which has each registered object drop
// its waiting handlers and the references it holds to other objects; the suspended
// tasks are then destroyed with the context, never resumed, and the objects go
// with the last handle their frames held.
//
// Contract: outside such tasks, no handle may outlive the context (their strands
// and sockets belong to it).
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_set>

#include <asio/any_io_executor.hpp>
#include <asio/execution_context.hpp>

namespace wt::quic::detail {

class Abandonable {
 public:
  // On the thread destroying the context, after its workers stopped: drops every
  // waiting handler and every reference that could close a cycle.
  virtual void abandon() noexcept = 0;
  // A strong reference while the object is alive, else null.
  virtual std::shared_ptr<Abandonable> lock_self() noexcept = 0;

 protected:
  ~Abandonable() = default;
};

class ContextRegistry : public asio::execution_context::service {
 public:
  using key_type = ContextRegistry;
  static asio::execution_context::id id;

  explicit ContextRegistry(asio::execution_context& context) : service(context) {}
  static ContextRegistry& of(const asio::any_io_executor& executor);

  void add(Abandonable* object);
  void remove(Abandonable* object) noexcept;
  // How many objects are registered; outlives the registry, for tests that check
  // that destroying the context released everything on it.
  std::shared_ptr<const std::atomic<std::size_t>> live_count() const { return live_; }

 private:
  void shutdown() override;

  std::mutex mu_;
  std::unordered_set<Abandonable*> objects_;
  std::shared_ptr<std::atomic<std::size_t>> live_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace wt::quic::detail
