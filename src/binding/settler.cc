#include "binding/settler.h"

#include <utility>

#include "runtime/worker_settings.h"

namespace wt::binding {

Result<std::shared_ptr<Settler>, Error> Settler::create(napi_env env) {
  std::shared_ptr<Settler> settler(new Settler(env));
  napi_value name = nullptr;
  napi_status status = napi_create_string_utf8(env, "napi_resolve_deferred", NAPI_AUTO_LENGTH, &name);
  if (status == napi_ok) {
    // The threadsafe function keeps the settler alive until it is finalized.
    auto* keep = new std::shared_ptr<Settler>(settler);
    status = napi_create_threadsafe_function(
        env, nullptr, nullptr, name, 0, 1, keep,
        [](napi_env, void* data, void*) { delete static_cast<std::shared_ptr<Settler>*>(data); },
        settler.get(), &Settler::drain, &settler->tsfn_);
    if (status != napi_ok) delete keep;
  }
  if (status == napi_ok) status = napi_unref_threadsafe_function(env, settler->tsfn_);
  if (status != napi_ok) return Err(Error{status, "failed to create the settlement channel"});
  // Without the loop or an async context the channel works as well, only without polling.
  const auto spin = runtime::settings().js_spin;
  uv_loop_s* loop = nullptr;
  napi_value resource_name = nullptr;
  if (spin.count() > 0 && napi_get_uv_event_loop(env, &loop) == napi_ok &&
      napi_create_string_utf8(env, "webtransport:settle", NAPI_AUTO_LENGTH, &resource_name) == napi_ok &&
      napi_async_init(env, nullptr, resource_name, &settler->async_) == napi_ok) {
    settler->poll_ = LoopPoll::create(loop, spin, *settler);
  }
  return settler;
}

void Settler::begin() noexcept {
  if (pending_++ == 0) napi_ref_threadsafe_function(env_, tsfn_);
  if (poll_) poll_->keep_polling();
}

void Settler::post(Completion completion) noexcept {
  std::vector<Completion> dropped;  // destroyed after the lock is let go of
  std::unique_lock lock(mutex_);
  if (!push_locked(std::move(completion), dropped)) dropped.push_back(std::move(completion));
  lock.unlock();
}

void Settler::settle_now(Completion completion) noexcept {
  settle(env_, completion);
  unref_when_idle();
}

void Settler::unref_when_idle() noexcept {
  if (pending_ != 0) return;
  if (poll_) poll_->stop();
  std::lock_guard lock(mutex_);
  if (open_) napi_unref_threadsafe_function(env_, tsfn_);
}

bool Settler::signal_locked() noexcept {
  if (signaled_) return true;
  if (js_polling_) {
    ready_.store(true, std::memory_order_release);
    return true;
  }
  signaled_ = napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking) == napi_ok;
  return signaled_;
}

bool Settler::push_locked(Completion&& completion, std::vector<Completion>& dropped) noexcept {
  if (!open_) return false;
  queue_.push_back(std::move(completion));
  if (!signal_locked()) {
    // Only when the environment is closing: its Promises are abandoned.
    dropped.swap(queue_);
  }
  return true;
}

void Settler::lend() noexcept {
  std::lock_guard lock(mutex_);
  ++lent_;
}

bool Settler::wait_returned(std::chrono::steady_clock::time_point deadline) noexcept {
  std::unique_lock lock(mutex_);
  return returned_.wait_until(lock, deadline, [&] { return lent_ == 0; });
}

void Settler::release(napi_ref ref) noexcept {
  if (ref == nullptr) return;
  std::unique_lock lock(mutex_);
  if (lent_ > 0 && --lent_ == 0) returned_.notify_all();
  if (!open_) return;
  if (std::this_thread::get_id() == js_thread_) {
    lock.unlock();
    napi_delete_reference(env_, ref);
    return;
  }
  releases_.push_back(ref);
  if (!signal_locked()) releases_.clear();  // the environment is going away and frees them itself
}

void Settler::close() noexcept {
  std::vector<Completion> dropped;
  std::vector<napi_ref> left;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    open_ = false;
    dropped.swap(queue_);
    left.swap(releases_);
    napi_release_threadsafe_function(tsfn_, napi_tsfn_abort);
  }
  for (napi_ref ref : left) napi_delete_reference(env_, ref);
  poll_.reset();
  if (async_ != nullptr) napi_async_destroy(env_, std::exchange(async_, nullptr));
}

void Settler::polling(bool on) noexcept {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  js_polling_ = on;
  // What was posted as ready while the loop polled needs the wake-up now.
  if (!on && ready_.exchange(false, std::memory_order_relaxed)) signal_locked();
}

void Settler::poll_turn() noexcept {
  if (!ready_.load(std::memory_order_acquire)) return;
  napi_handle_scope handles = nullptr;
  if (napi_open_handle_scope(env_, &handles) != napi_ok) return;
  napi_value resource = nullptr;
  napi_callback_scope scope = nullptr;
  // Closing the callback scope runs the microtasks (the Promises' reactions), as after a
  // threadsafe function's call.
  if (napi_create_object(env_, &resource) == napi_ok &&
      napi_open_callback_scope(env_, resource, async_, &scope) == napi_ok) {
    drain_queue(env_);
    napi_close_callback_scope(env_, scope);
  }
  napi_close_handle_scope(env_, handles);
}

void Settler::drain(napi_env env, napi_value, void* context, void*) {
  if (env == nullptr) return;  // the threadsafe function is being torn down
  static_cast<Settler*>(context)->drain_queue(env);
}

void Settler::drain_queue(napi_env env) noexcept {
  if (poll_) poll_->arrived();
  // The batches keep their capacity: a steady flow of settlements allocates nothing here.
  {
    std::lock_guard lock(mutex_);
    signaled_ = false;
    ready_.store(false, std::memory_order_relaxed);
    batch_.swap(queue_);
    release_batch_.swap(releases_);
  }
  for (napi_ref ref : release_batch_) napi_delete_reference(env, ref);
  release_batch_.clear();
  for (Completion& completion : batch_) settle(env, completion);
  batch_.clear();
  unref_when_idle();
  if (pending_ > 0 && poll_) poll_->keep_polling();
}

void Settler::settle(napi_env env, Completion& completion) noexcept {
  napi_handle_scope scope = nullptr;
  napi_open_handle_scope(env, &scope);
  Result<napi_value, Error> value = completion.outcome ? to_js(env, std::move(*completion.outcome))
                                                       : Result<napi_value, Error>(Err(completion.outcome.error()));
  napi_value settled_with = nullptr;
  if (value) {
    settled_with = *value;
    napi_resolve_deferred(env, completion.deferred, settled_with);
  } else {
    settled_with = make_error_object(env, value.error());
    if (settled_with == nullptr) napi_get_undefined(env, &settled_with);
    napi_reject_deferred(env, completion.deferred, settled_with);
  }
  if (completion.observer) completion.observer->settled(env, completion.seq, settled_with, !value);
  // A strong reference is deleted as it is: lowering its count first would only cost a call.
  napi_delete_reference(env, completion.receiver);
  if (pending_ > 0) --pending_;
  napi_close_handle_scope(env, scope);
}

}  // namespace wt::binding
