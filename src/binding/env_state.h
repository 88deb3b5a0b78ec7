#pragma once
// What the module keeps per Node.js environment (main thread or worker thread): the class
// constructors, the settlement channel (which releases Buffer references too), the endpoints made
// here, and this environment's handle on the shared runtime. Created at registration, stored as the
// environment's instance data, torn down by the environment cleanup hook. Touched on the
// JavaScript thread only.
#include <array>
#include <memory>
#include <vector>

#include <node_api.h>

#include "binding/class_id.h"
#include "binding/settler.h"
#include "quic/quic_endpoint.h"
#include "runtime/runtime.h"

namespace wt::binding {

class ScriptLogSink;

struct EnvState {
  napi_env env = nullptr;
  std::array<napi_ref, kClassCount> constructors{};  // per class, for the module's own instances
  std::shared_ptr<Settler> settler;
  // Every client and server endpoint made in this environment, whose connections its teardown
  // closes before the environment's Buffers are freed.
  std::vector<quic::WeakQuicEndpoint> endpoints;
  runtime::Handle runtime;  // empty once the environment is cleaned up
  std::shared_ptr<ScriptLogSink> log_sink;  // setLogSink's, if any (log_hook.h)
};

// This environment's state, or null before registration finished or after cleanup.
EnvState* env_state(napi_env env) noexcept;

// Records an endpoint made on the calling JavaScript thread in that thread's environment (one
// environment per thread), so that the environment's teardown can close its connections.
void track_endpoint(const quic::QuicEndpoint& endpoint);

// True while the module itself constructs an instance on this thread: the constructor callback
// refuses every other `new`.
bool constructing() noexcept;
void set_constructing(bool on) noexcept;

}  // namespace wt::binding
