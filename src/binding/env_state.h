#pragma once
// What the module keeps per Node.js environment (main thread or worker thread): the class
// constructors, the settlement channel (which releases Buffer references too), and this
// environment's handle on the shared runtime. Created at registration, stored as the environment's
// instance data, torn down by the environment cleanup hook. Touched on the JavaScript thread only.
#include <array>
#include <memory>

#include <node_api.h>

#include "binding/class_id.h"
#include "binding/settler.h"
#include "runtime/runtime.h"

namespace wt::binding {

struct EnvState {
  napi_env env = nullptr;
  std::array<napi_ref, kClassCount> constructors{};  // per class, for the module's own instances
  std::shared_ptr<Settler> settler;
  runtime::Handle runtime;  // empty once the environment is cleaned up
};

// This environment's state, or null before registration finished or after cleanup.
EnvState* env_state(napi_env env) noexcept;

// True while the module itself constructs an instance on this thread: the constructor callback
// refuses every other `new`.
bool constructing() noexcept;
void set_constructing(bool on) noexcept;

}  // namespace wt::binding
