#pragma once
// The module's log events (src/log) for scripts and for standard error.
//
// `setLogSink(fn, level)`, exported by the module: from then on `fn` receives, on the JavaScript
// thread that set it, every event at `level` or above as `{ level, message, fields }` (`level` one
// of "trace", "debug", "info", "warn", "error"; `fields` an object of texts). `setLogSink(null)`
// removes it. Each environment (main thread, worker thread) has at most one. Events are emitted on
// the runtime's workers too: there they are copied into a bounded queue (kQueueLimit) and one
// wake-up of the event loop delivers every event queued meanwhile; a worker never waits for the
// JavaScript thread. Events that find the queue full are dropped and counted; the next delivery
// begins with the event "log events dropped" (warn) whose field `count` says how many.
// The channel never keeps the event loop alive.
//
// `WEBTRANSPORT_LOG=level` (read at the module's first registration) prints the events at that
// level and above to standard error, one line each.
//
// Threading: setLogSink and the delivery on the JavaScript thread; write() on any thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <node_api.h>

#include "log/capture_sink.h"
#include "log/level.h"
#include "log/sink.h"

namespace wt::binding {

// "trace", "debug", "info", "warn", "error" in any case; none otherwise.
std::optional<log::Level> parse_log_level(std::string_view text) noexcept;

// One environment's script sink.
class ScriptLogSink final : public log::Sink {
 public:
  // Events waiting for the JavaScript thread at most.
  static constexpr std::size_t kQueueLimit = 1024;

  // On the JavaScript thread: a sink calling `fn`; null after throwing.
  static std::shared_ptr<ScriptLogSink> create(napi_env env, napi_value fn, log::Level level);

  log::Level level() const noexcept { return level_; }
  // Any thread: queues a copy of `event` and wakes the JavaScript thread.
  void write(const log::Event& event) override;
  // JavaScript thread: no more deliveries (queued events are dropped), and the sink leaves the
  // process-wide list. Also run by the environment's cleanup, before Node.js frees the channel.
  void close();

 private:
  ScriptLogSink(napi_env env, log::Level level) : env_(env), level_(level) {}
  static void call_js(napi_env env, napi_value fn, void* context, void* data);
  static void finalize(napi_env env, void* data, void* hint);
  static void on_cleanup(void* self);
  void deliver(napi_env env, napi_value fn);
  void deliver_one(napi_env env, napi_value fn, const log::Record& record);

  const napi_env env_;
  const log::Level level_;
  bool cleanup_hook_ = false;  // JavaScript thread: on_cleanup is registered
  std::mutex mutex_;
  std::deque<log::Record> queue_;             // guarded by mutex_
  std::uint64_t dropped_ = 0;                 // guarded by mutex_
  bool scheduled_ = false;                    // guarded by mutex_: a delivery is on its way
  bool closed_ = false;                       // guarded by mutex_
  napi_threadsafe_function channel_ = nullptr;  // called under mutex_ until closed_
  bool reported_throw_ = false;               // JavaScript thread
};

// Prints events at `level` and above to standard error; none stops it.
void set_stderr_log_level(std::optional<log::Level> level);

// Defines `setLogSink` on `exports`.
napi_status export_set_log_sink(napi_env env, napi_value exports);

}  // namespace wt::binding
