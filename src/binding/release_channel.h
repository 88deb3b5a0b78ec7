#pragma once
// The module-wide release channel of one environment: Node-API references that a worker thread lets
// go of (the references behind Buffer arguments) are queued here and deleted on the JavaScript thread
// in batches, one wake-up of the event loop per batch. Its threadsafe function is unreferenced, so it
// never keeps the event loop alive.
//
// post() may be called from any thread; create() and close() run on the JavaScript thread. After
// close() (environment teardown) posted references are dropped: the environment frees them itself.
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <node_api.h>

#include "base/result.h"
#include "binding/error.h"

namespace wt::binding {

class ReleaseChannel : public std::enable_shared_from_this<ReleaseChannel> {
 public:
  static Result<std::shared_ptr<ReleaseChannel>, Error> create(napi_env env);

  // Deletes `ref` on the JavaScript thread: at once when called there, else by the next batch.
  void post(napi_ref ref) noexcept;
  // Stops the channel and releases its threadsafe function (environment cleanup hook).
  void close() noexcept;

 private:
  ReleaseChannel(napi_env env) : env_(env), js_thread_(std::this_thread::get_id()) {}
  static void drain(napi_env env, napi_value, void* context, void*);

  napi_env env_;
  std::thread::id js_thread_;
  std::mutex mutex_;
  bool open_ = true;                  // guarded by mutex_
  napi_threadsafe_function tsfn_{};   // guarded by mutex_ once created
  std::vector<napi_ref> queue_;       // guarded by mutex_
};

}  // namespace wt::binding
