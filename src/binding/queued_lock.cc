/*
 * Bridges the mutex's callback to a coroutine through a channel with room for one grant: enqueue()
 * joins the queue during the call, and acquire() collects the grant whether it arrived earlier or
 * is still to come.
 */
#include "binding/queued_lock.h"

#include <asio/bind_executor.hpp>
#include <asio/use_awaitable.hpp>

namespace wt::binding {

std::shared_ptr<QueuedLock> QueuedLock::enqueue(runtime::AsyncMutex& mutex, runtime::Executor executor) {
  auto ticket = std::make_shared<QueuedLock>(executor);
  mutex.async_lock(
      asio::bind_executor(executor, [granted = ticket->granted_](std::error_code ec, runtime::AsyncMutex::Guard guard) {
        granted->try_send(ec, std::move(guard));
      }));
  return ticket;
}

std::shared_ptr<QueuedLock> QueuedLock::enqueue(runtime::AsyncMutex& mutex) {
  return enqueue(mutex, *runtime::reachable());
}

asio::awaitable<runtime::AsyncMutex::Guard> QueuedLock::acquire() {
  co_return co_await granted_->async_receive(asio::use_awaitable);
}

}  // namespace wt::binding
