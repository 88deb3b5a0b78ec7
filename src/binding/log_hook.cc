/*
 * Carries log events from the threads that log to standard error and to JavaScript functions, and
 * exports setLogSink. The logging facade calls LogHub::write, which offers an event to the targets
 * whose level takes it. A ScriptLogSink copies the event into its queue and wakes its thread-safe
 * function, and deliver later calls the script function on the JavaScript thread. The hub's mutex
 * guards the snapshot of targets and each sink's own mutex guards its queue; neither is held while
 * the script function runs.
 */
#include "binding/log_hook.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "binding/convert.h"
#include "binding/env_state.h"
#include "binding/error.h"
#include "log/stderr_sink.h"

namespace wt::binding {

namespace {

// The one sink the logging facade writes to: it hands each event to standard error and to the
// environments' script sinks whose levels take it, and is installed at the lowest of those levels
// (uninstalled when nobody listens), so a disabled event still costs one atomic load.
class LogHub final : public log::Sink {
 public:
  // Never destroyed: workers may log while the process exits.
  static const std::shared_ptr<LogHub>& instance() {
    // The shared_ptr itself is allocated and never deleted, so no static destructor drops the last
    // reference.
    static auto* hub = new std::shared_ptr<LogHub>(std::make_shared<LogHub>());
    return *hub;
  }

  void write(const log::Event& event) override {
    // Only the pointer to the snapshot is copied under the lock. The sinks are then called without
    // it, so a slow write to standard error does not block changes to the targets. A sink removed
    // meanwhile is kept alive by the snapshot and may still be offered this event; after close its
    // own closed_ check discards it.
    std::shared_ptr<const Targets> targets;
    {
      std::lock_guard lock(mutex_);
      targets = targets_;
    }
    // The facade filters by the lowest level of all targets, so each target has to compare again
    // with its own.
    if (targets->stderr_level && event.level >= *targets->stderr_level) stderr_.write(event);
    for (const auto& script : targets->scripts)
      if (event.level >= script->level()) script->write(event);
  }

  void set_stderr(std::optional<log::Level> level) {
    std::lock_guard lock(mutex_);
    // A snapshot is never changed once published, because write may be reading it without the
    // lock. Each change copies it, edits the copy and publishes that.
    Targets next = *targets_;
    next.stderr_level = level;
    install_locked(std::move(next));
  }

  void add(std::shared_ptr<ScriptLogSink> script) {
    std::lock_guard lock(mutex_);
    Targets next = *targets_;
    next.scripts.push_back(std::move(script));
    install_locked(std::move(next));
  }

  void remove(const ScriptLogSink* script) {
    std::lock_guard lock(mutex_);
    Targets next = *targets_;
    std::erase_if(next.scripts, [script](const auto& s) { return s.get() == script; });
    install_locked(std::move(next));
  }

 private:
  struct Targets {
    std::optional<log::Level> stderr_level;
    std::vector<std::shared_ptr<ScriptLogSink>> scripts;
  };

  // The facade's lock is taken inside ours here, and never the other way: the facade lets go of
  // its lock before it calls write().
  void install_locked(Targets next) {
    std::optional<log::Level> lowest = next.stderr_level;
    for (const auto& s : next.scripts)
      if (!lowest || s->level() < *lowest) lowest = s->level();
    // The new targets are stored before the facade is told of the sink, so an event let in by the
    // new level finds the targets that asked for it.
    targets_ = std::make_shared<const Targets>(std::move(next));
    if (lowest) log::set_sink(instance(), *lowest);
    else log::set_sink(nullptr);
  }

  std::mutex mutex_;
  std::shared_ptr<const Targets> targets_ = std::make_shared<const Targets>();  // guarded by mutex_
  log::StderrSink stderr_;
};

const char* level_name(log::Level level) noexcept {
  switch (level) {
    case log::Level::trace: return "trace";
    case log::Level::debug: return "debug";
    case log::Level::info: return "info";
    case log::Level::warn: return "warn";
    case log::Level::error: return "error";
  }
  // Reached only for a value outside the enumerators, which a cast could produce.
  return "info";
}

napi_status make_string(napi_env env, std::string_view text, napi_value* out) {
  return napi_create_string_utf8(env, text.data(), text.size(), out);
}

// setLogSink(fn, level): fn a function (or null/undefined to remove the sink), level a level name
// (default "info").
napi_value set_log_sink(napi_env env, napi_callback_info info) {
  // Node-API fills arguments the script left out with undefined, so setLogSink() with none removes
  // the sink.
  std::size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) {
    return throw_error(env, Error::generic("Failed to initialize napi function call."));
  }
  EnvState* state = env_state(env);
  if (state == nullptr) return throw_error(env, Error::generic("module is not initialised in this environment"));
  napi_valuetype fn_type = napi_undefined;
  napi_valuetype level_type = napi_undefined;
  if (napi_typeof(env, argv[0], &fn_type) != napi_ok || napi_typeof(env, argv[1], &level_type) != napi_ok) {
    return throw_error(env, Error::generic("failed to read the arguments"));
  }
  log::Level level = log::Level::info;
  // Only undefined selects the default level; null goes on to the string read and is refused
  // there.
  if (level_type != napi_undefined) {
    char text[16] = {};
    std::size_t length = 0;
    // At most 15 bytes and a NUL are stored. A longer string is cut, but no level name is that
    // long, so the cut text cannot match one by accident; the error message then shows the cut
    // text.
    napi_status status = napi_get_value_string_utf8(env, argv[1], text, sizeof text, &length);
    if (status != napi_ok) {
      return throw_error(env, Error{status, std::string("expected a string, received ") + js_type_name(env, argv[1])});
    }
    auto parsed = parse_log_level(std::string_view(text, length));
    if (!parsed) {
      return throw_error(env, Error::generic(std::string("invalid log level: ") + text +
                                             " (expected trace, debug, info, warn or error)"));
    }
    level = *parsed;
  }
  if (fn_type != napi_undefined && fn_type != napi_null && fn_type != napi_function) {
    return throw_error(env, Error{napi_function_expected,
                                  std::string("expected a function or null, received ") + js_type_name(env, argv[0])});
  }
  std::shared_ptr<ScriptLogSink> next;
  if (fn_type == napi_function) {
    // The new sink is created before the previous one is touched, so a failure here leaves the
    // previous sink in place and working.
    next = ScriptLogSink::create(env, argv[0], level);
    if (!next) return nullptr;  // thrown
  }
  // The previous sink is closed before the new one joins the hub, so no event reaches both. Events
  // logged between the two steps reach neither.
  if (auto previous = std::exchange(state->log_sink, next)) previous->close();
  if (next) LogHub::instance()->add(next);
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  return undefined;
}

}  // namespace

std::optional<log::Level> parse_log_level(std::string_view text) noexcept {
  std::string lower;
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF, which a plain char above 127 can be. "WARN" becomes "warn" and matches.
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (log::Level level : {log::Level::trace, log::Level::debug, log::Level::info, log::Level::warn, log::Level::error})
    if (lower == level_name(level)) return level;
  return std::nullopt;
}

// Builds the sink in steps that undo themselves on failure: it returns null with a JavaScript
// exception thrown, or a sink whose channel is open. The sink receives no events until the caller
// adds it to the hub.
std::shared_ptr<ScriptLogSink> ScriptLogSink::create(napi_env env, napi_value fn, log::Level level) {
  std::shared_ptr<ScriptLogSink> sink(new ScriptLogSink(env, level));
  napi_value name = nullptr;
  napi_status status = make_string(env, "webtransport_log_sink", &name);
  // The channel keeps the sink alive until Node.js finalizes it.
  auto* keep = new std::shared_ptr<ScriptLogSink>(sink);
  if (status == napi_ok) {
    // `keep` is passed twice, as the data finalize deletes and as the context call_js reads. The 0
    // leaves the channel's own queue unbounded, as write bounds the records itself, and the 1 is
    // the single thread reference that close releases.
    status = napi_create_threadsafe_function(env, fn, nullptr, name, 0, 1, keep, &ScriptLogSink::finalize, keep,
                                             &ScriptLogSink::call_js, &sink->channel_);
  }
  if (status != napi_ok) {
    // No channel was created, so finalize will not run and the holder has to be deleted here. Once
    // the channel exists only finalize may delete it.
    delete keep;
    throw_error(env, Error{status, "failed to create the log channel"});
    return nullptr;
  }
  // A referenced channel would keep the event loop, and so the process, running for as long as a
  // sink is set.
  if (napi_unref_threadsafe_function(env, sink->channel_) != napi_ok) {
    sink->close();
    throw_error(env, Error::generic("failed to create the log channel"));
    return nullptr;
  }
  // Registered after the channel, so it runs before Node.js's own cleanup of the channel (hooks
  // run in reverse order): no worker calls the channel once Node.js has freed it.
  sink->cleanup_hook_ = napi_add_env_cleanup_hook(env, &ScriptLogSink::on_cleanup, sink.get()) == napi_ok;
  return sink;
}

// May run on any thread, so the event is copied whole into a Record that no longer refers to the
// caller's memory. The copy is made before locking to keep the locked part short.
void ScriptLogSink::write(const log::Event& event) {
  log::Record record{event.level, std::string(event.message), {}};
  record.fields.reserve(event.fields.size());
  for (const log::Field& f : event.fields) record.fields.emplace_back(std::string(f.name), f.value);
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // At the limit the newest event is discarded and counted, so a busy JavaScript thread cannot
  // make the queue grow without end.
  if (queue_.size() >= kQueueLimit) {
    ++dropped_;
    return;
  }
  queue_.push_back(std::move(record));
  // One wake-up serves the whole queue: if ten events arrive before deliver runs, the first
  // schedules the call and the other nine only join the queue.
  if (scheduled_) return;
  // Failing only while the environment closes; then nothing is delivered any more anyway.
  scheduled_ = true;
  (void)napi_call_threadsafe_function(channel_, nullptr, napi_tsfn_nonblocking);
}

void ScriptLogSink::close() {
  // Done before taking mutex_, so the hub's lock is never requested while the sink's own is held.
  // Repeating it on a second close finds nothing to erase.
  LogHub::instance()->remove(this);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    // Released under the lock that write holds when it calls the channel, so no call can follow
    // the release. Abort also makes the channel drop calls still waiting.
    napi_release_threadsafe_function(channel_, napi_tsfn_abort);
  }
  if (cleanup_hook_) {
    cleanup_hook_ = false;
    // The function and argument must be the same pair that was registered. A hook left behind
    // would later run with a pointer to a sink that may be gone.
    napi_remove_env_cleanup_hook(env_, &ScriptLogSink::on_cleanup, this);
  }
}

void ScriptLogSink::on_cleanup(void* self) {
  auto* sink = static_cast<ScriptLogSink*>(self);
  sink->cleanup_hook_ = false;  // being run: not to be removed
  sink->close();
}

void ScriptLogSink::finalize(napi_env, void* data, void*) { delete static_cast<std::shared_ptr<ScriptLogSink>*>(data); }

void ScriptLogSink::call_js(napi_env env, napi_value fn, void* context, void*) {
  // Node.js passes null for both when it drains waiting calls after the environment can no longer
  // run script.
  if (env == nullptr || fn == nullptr) return;  // the channel is being torn down
  (*static_cast<std::shared_ptr<ScriptLogSink>*>(context))->deliver(env, fn);
}

void ScriptLogSink::deliver(napi_env env, napi_value fn) {
  std::deque<log::Record> batch;
  std::uint64_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock that takes the queue, so an event written from now on lands in
    // the empty queue and schedules a new call. Clearing it later could strand such an event with
    // no wake-up.
    scheduled_ = false;
    if (closed_) return;
    batch.swap(queue_);
    dropped = std::exchange(dropped_, 0);
  }
  // Events are dropped only while the queue is full, so the ones counted here are later than those
  // in the batch, although the notice comes first. It goes straight to the function, without a
  // comparison with the sink's level.
  if (dropped > 0) {
    deliver_one(env, fn, log::Record{log::Level::warn, "log events dropped", {{"count", std::to_string(dropped)}}});
  }
  for (const log::Record& record : batch) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;  // the sink itself removed the sink
    }
    deliver_one(env, fn, record);
  }
}

void ScriptLogSink::deliver_one(napi_env env, napi_value fn, const log::Record& record) {
  // A scope for each record frees its handles before the next one, so a long batch does not pile
  // them up until the callback ends.
  napi_handle_scope scope = nullptr;
  if (napi_open_handle_scope(env, &scope) != napi_ok) return;
  napi_value event = nullptr, level = nullptr, message = nullptr, fields = nullptr, undefined = nullptr;
  napi_status status = napi_create_object(env, &event);
  if (status == napi_ok) status = make_string(env, level_name(record.level), &level);
  if (status == napi_ok) status = make_string(env, record.message, &message);
  if (status == napi_ok) status = napi_create_object(env, &fields);
  // Field values arrive as text and stay strings in JavaScript. If a name occurs twice, the later
  // value replaces the earlier one.
  for (const auto& [name, text] : record.fields) {
    napi_value value = nullptr;
    if (status == napi_ok) status = make_string(env, text, &value);
    if (status == napi_ok) status = napi_set_named_property(env, fields, name.c_str(), value);
  }
  if (status == napi_ok) {
    napi_property_descriptor props[] = {
        {"level", nullptr, nullptr, nullptr, nullptr, level, napi_default_jsproperty, nullptr},
        {"message", nullptr, nullptr, nullptr, nullptr, message, napi_default_jsproperty, nullptr},
        {"fields", nullptr, nullptr, nullptr, nullptr, fields, napi_default_jsproperty, nullptr},
    };
    status = napi_define_properties(env, event, 3, props);
  }
  if (status == napi_ok) status = napi_get_undefined(env, &undefined);
  if (status == napi_ok && napi_call_function(env, undefined, fn, 1, &event, nullptr) == napi_pending_exception) {
    // A throwing sink must not end the process from inside the module's channel.
    napi_value ignored = nullptr;
    napi_get_and_clear_last_exception(env, &ignored);
    // The notice is printed once for each sink, and directly to standard error: sent through the
    // logging facade it could come back to the sink that throws.
    if (!reported_throw_) {
      reported_throw_ = true;
      std::fputs("webtransport-native: the log sink threw; its exceptions are ignored\n", stderr);
    }
  }
  napi_close_handle_scope(env, scope);
}

// An empty level turns standard error off; script sinks keep receiving their events.
void set_stderr_log_level(std::optional<log::Level> level) { LogHub::instance()->set_stderr(level); }

// Returns the first failing status and throws nothing itself, so the caller has to check it.
napi_status export_set_log_sink(napi_env env, napi_value exports) {
  napi_value fn = nullptr;
  napi_status status = napi_create_function(env, "setLogSink", NAPI_AUTO_LENGTH, set_log_sink, nullptr, &fn);
  if (status == napi_ok) status = napi_set_named_property(env, exports, "setLogSink", fn);
  return status;
}

}  // namespace wt::binding
