// The module's entry point: registration of the exports on each environment, the environment's
// state, and the shared runtime's life (one Handle per environment; the last one released shuts the
// runtime down within runtime::kShutdownLimit).
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <node_api.h>

#include "binding/classes.h"
#include "binding/debug_env.h"
#include "binding/env_state.h"
#include "binding/error.h"
#include "binding/log_hook.h"

namespace wt::binding {

namespace {

thread_local bool g_constructing = false;

// The environment whose JavaScript thread this is (Node.js runs one environment per thread).
thread_local EnvState* g_thread_state = nullptr;

// How long an environment's teardown waits for the transport to give its Buffers back. Closing a
// connection drops its bytes on its own worker at once, so this is only reached when a worker is
// stuck.
constexpr std::chrono::seconds kTeardownLimit{5};

// Node.js unloads an addon when the last environment that loaded it ends; the runtime's workers
// (detached ones included) may still be running the module's code then. Marked never to be
// unloaded, the module stays mapped for the rest of the process.
void keep_loaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&keep_loaded), &info) == 0 || info.dli_fname == nullptr) return;
    // The handle is never closed: that reference keeps the module too.
    (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  });
}

// Registrations run one at a time, so a later one waits for the first to finish.
std::mutex g_registration;

napi_value construct(napi_env env, napi_callback_info info) {
  if (!constructing()) return throw_plain(env, "Class contains no `constructor`, can not new it!");
  napi_value self = nullptr;
  if (napi_get_cb_info(env, info, nullptr, nullptr, &self, nullptr) != napi_ok) {
    return throw_error(env, Error::generic("Failed to initialize napi function call."));
  }
  return self;
}

void cleanup(void* data) {
  auto* state = static_cast<EnvState*>(data);
  if (g_thread_state == state) g_thread_state = nullptr;
  // The environment's Buffers are freed once this hook returns, while writes the transport still
  // reads may lend them out: every connection made here is closed (a closed connection lets go of
  // the bytes it held), and the hook waits until the last Buffer is given back.
  for (const quic::WeakQuicEndpoint& endpoint : state->endpoints) endpoint.close_connections();
  state->endpoints.clear();
  // The channel goes first, so that bodies dropped by the runtime's shutdown find it closed.
  if (state->settler) {
    state->settler->close();
    if (!state->settler->wait_returned(std::chrono::steady_clock::now() + kTeardownLimit)) {
      std::fputs("webtransport-native: a worker thread ended while the transport still held its Buffers\n",
                 stderr);
    }
  }
  state->runtime.release();
}

void finalize_state(napi_env, void* data, void*) { delete static_cast<EnvState*>(data); }

struct Failure {
  napi_status status;
  const char* step;
};

// Steps 2 to 6 of registration; the first failed Node-API call is returned.
std::optional<Failure> register_exports(napi_env env, napi_value exports, EnvState& state) {
  auto settler = Settler::create(env);
  if (!settler) return Failure{settler.error().status, "create the settlement channel"};
  state.settler = std::move(*settler);

  napi_value source = nullptr;
  napi_value stream = nullptr;
  napi_value session = nullptr;
  napi_status status = napi_create_object(env, &source);
  if (status == napi_ok) status = napi_create_string_utf8(env, "stream", NAPI_AUTO_LENGTH, &stream);
  if (status == napi_ok) status = napi_create_string_utf8(env, "session", NAPI_AUTO_LENGTH, &session);
  if (status == napi_ok) {
    napi_property_descriptor members[] = {
        {"Stream", nullptr, nullptr, nullptr, nullptr, stream, napi_default_jsproperty, nullptr},
        {"Session", nullptr, nullptr, nullptr, nullptr, session, napi_default_jsproperty, nullptr},
    };
    status = napi_define_properties(env, source, 2, members);
  }
  if (status == napi_ok) status = napi_set_named_property(env, exports, "NapiErrorSource", source);
  if (status != napi_ok) return Failure{status, "export NapiErrorSource"};

  for (ClassDefinition (*make)() : {client_class, server_class, request_class, session_class, bi_stream_class,
                              send_stream_class, send_closed_class, recv_stream_class}) {
    ClassDefinition definition = make();
    const char* name = class_name(definition.id);
    // Prototype members are defined on the prototype after the class, not through
    // napi_define_class, which would give them a receiver signature: a foreign receiver must reach
    // the member's own checks (unwrap failure, wrong class) rather than V8's "Illegal invocation".
    std::vector<napi_property_descriptor> statics;
    std::vector<napi_property_descriptor> members;
    for (const napi_property_descriptor& d : definition.members) {
      ((d.attributes & napi_static) ? statics : members).push_back(d);
    }
    napi_value ctor = nullptr;
    napi_value prototype = nullptr;
    status = napi_define_class(env, name, NAPI_AUTO_LENGTH, construct, nullptr, statics.size(), statics.data(),
                               &ctor);
    if (status == napi_ok) status = napi_get_named_property(env, ctor, "prototype", &prototype);
    if (status == napi_ok) status = napi_define_properties(env, prototype, members.size(), members.data());
    if (status != napi_ok) return Failure{status, "define a class"};
    status = napi_create_reference(env, ctor, 1, &state.constructors[static_cast<std::size_t>(definition.id)]);
    if (status != napi_ok) return Failure{status, "keep a class constructor"};
    status = napi_set_named_property(env, exports, name, ctor);
    if (status != napi_ok) return Failure{status, "export a class"};
  }

  status = export_set_log_sink(env, exports);
  if (status != napi_ok) return Failure{status, "export setLogSink"};

  state.runtime = runtime::acquire();
  status = napi_add_env_cleanup_hook(env, cleanup, &state);
  if (status != napi_ok) {
    state.runtime.release();
    return Failure{status, "add the environment cleanup hook"};
  }
  return std::nullopt;
}

}  // namespace

void track_endpoint(const quic::QuicEndpoint& endpoint) {
  EnvState* state = g_thread_state;
  if (state == nullptr) return;
  auto& list = state->endpoints;
  // Endpoints gone since are dropped now and then, so a script making many stays bounded.
  if (list.size() >= 64 && (list.size() & (list.size() - 1)) == 0) {
    std::erase_if(list, [](const quic::WeakQuicEndpoint& e) { return e.expired(); });
  }
  list.push_back(endpoint.weak());
}

bool constructing() noexcept { return g_constructing; }
void set_constructing(bool on) noexcept { g_constructing = on; }

EnvState* env_state(napi_env env) noexcept {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<EnvState*>(data);
}

}  // namespace wt::binding

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env,
                                                                                     napi_value exports) {
  using namespace wt::binding;
  std::lock_guard lock(g_registration);
  read_debug_environment();
  auto* state = new EnvState;
  state->env = env;
  napi_status status = napi_set_instance_data(env, state, finalize_state, nullptr);
  if (status != napi_ok) {
    delete state;
    throw_error(env, Error{status, "failed to register the module: could not store its state"});
    return nullptr;
  }
  if (auto failure = register_exports(env, exports, *state)) {
    if (state->settler) state->settler->close();
    throw_error(env, Error{failure->status, std::string("failed to register the module: could not ") + failure->step});
    return nullptr;
  }
  g_thread_state = state;
  keep_loaded();
  return exports;
}
