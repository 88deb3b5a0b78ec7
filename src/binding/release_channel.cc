/*
 * Gathers references under a mutex and lets the event loop delete them in drain(). The open flag
 * and the queue change together under that mutex, so a post() either lands before close() takes
 * the leftovers or sees the channel closed and does nothing.
 */
#include "binding/release_channel.h"

#include <utility>

namespace wt::binding {

Result<std::shared_ptr<ReleaseChannel>, Error> ReleaseChannel::create(napi_env env) {
  std::shared_ptr<ReleaseChannel> channel(new ReleaseChannel(env));
  napi_value name = nullptr;
  napi_status status = napi_create_string_utf8(env, "napi_release_references", NAPI_AUTO_LENGTH, &name);
  if (status == napi_ok) {
    // The threadsafe function keeps the channel alive until it is finalized, so `drain` never sees a
    // freed context.
    auto* keep = new std::shared_ptr<ReleaseChannel>(channel);
    status = napi_create_threadsafe_function(
        env, nullptr, nullptr, name, 0, 1, keep,
        [](napi_env, void* data, void*) { delete static_cast<std::shared_ptr<ReleaseChannel>*>(data); },
        channel.get(), &ReleaseChannel::drain, &channel->tsfn_);
    // No finalizer runs for a function that was not created, so the extra owner is freed here.
    if (status != napi_ok) delete keep;
  }
  if (status == napi_ok) status = napi_unref_threadsafe_function(env, channel->tsfn_);
  if (status != napi_ok) return Err(Error{status, "failed to create the release channel"});
  return channel;
}

void ReleaseChannel::post(napi_ref ref) noexcept {
  if (ref == nullptr) return;
  std::unique_lock lock(mutex_);
  if (!open_) return;
  if (std::this_thread::get_id() == js_thread_) {
    lock.unlock();
    napi_delete_reference(env_, ref);
    return;
  }
  // Only the post that finds the queue empty wakes the loop. Three posts before drain() runs make
  // one call and one batch of three.
  bool wake = queue_.empty();
  queue_.push_back(ref);
  if (wake && napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking) != napi_ok) {
    queue_.clear();  // the environment is going away and frees its references itself
  }
}

void ReleaseChannel::close() noexcept {
  std::vector<napi_ref> left;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    open_ = false;
    left.swap(queue_);
    napi_release_threadsafe_function(tsfn_, napi_tsfn_abort);
  }
  for (napi_ref ref : left) napi_delete_reference(env_, ref);
}

void ReleaseChannel::drain(napi_env env, napi_value, void* context, void*) {
  if (env == nullptr) return;  // the threadsafe function is being torn down
  auto* self = static_cast<ReleaseChannel*>(context);
  std::vector<napi_ref> batch;
  {
    std::lock_guard lock(self->mutex_);
    // Emptying the queue under the lock makes the next post() wake the loop again, and deleting
    // afterwards keeps workers from waiting on the mutex.
    batch.swap(self->queue_);
  }
  for (napi_ref ref : batch) napi_delete_reference(env, ref);
}

}  // namespace wt::binding
