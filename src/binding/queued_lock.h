#pragma once
// A place in an AsyncMutex's queue, taken on the JavaScript thread when a method is called and
// redeemed by its body on a worker. Calls on one object thus get the mutex in the order the script
// made them, although their bodies start on different worker threads; and a synchronous try_lock
// (NapiSendStream.closed) sees every call already made as holding or waiting.
#include <memory>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "runtime/async_mutex.h"
#include "runtime/runtime.h"

namespace wt::binding {

class QueuedLock {
 public:
  // Joins the queue of `mutex` now; the grant is delivered on `executor`.
  static std::shared_ptr<QueuedLock> enqueue(runtime::AsyncMutex& mutex, runtime::Executor executor);
  // Joins the queue on the runtime the calling thread is inside (every method entry enters it).
  static std::shared_ptr<QueuedLock> enqueue(runtime::AsyncMutex& mutex);

  // Waits until the lock is granted; throws only if the mutex was destroyed meanwhile.
  asio::awaitable<runtime::AsyncMutex::Guard> acquire();

  explicit QueuedLock(runtime::Executor executor) : granted_(std::make_shared<Grant>(executor, 1)) {}

 private:
  using Grant = asio::experimental::concurrent_channel<void(std::error_code, runtime::AsyncMutex::Guard)>;
  // Holds the grant (error, Guard) until acquire() takes it; a grant never taken is released with
  // it. Shared with the mutex's completion handler, which may let go of its copy on another worker
  // after the body ended.
  std::shared_ptr<Grant> granted_;
};

}  // namespace wt::binding
