/*
 * Turns what a native member returned into what its JavaScript caller gets: a value or throw for a
 * synchronous member, a Promise for the rest. The asynchronous starters create the Promise first
 * and then hand its deferred to whoever will finish the call: the inbox, the call being followed,
 * the queue, or a coroutine spawned on the runtime. The environment's settler is passed along on
 * every such path. A null return means an exception was already thrown.
 */
#include "binding/method.h"

#include <memory>

namespace wt::binding::detail {

napi_value return_outcome(napi_env env, Outcome outcome) {
  // Both a failed outcome and a failed conversion of a good one end as a throw.
  if (!outcome) return throw_error(env, outcome.error());
  auto value = to_js(env, std::move(*outcome));
  if (!value) return throw_error(env, value.error());
  return *value;
}

namespace {

// Steps 1 and 2 of the asynchronous path: the receiver reference and the Promise. Null after
// throwing.
napi_value begin_async(napi_env env, Entry& entry, napi_ref& receiver, napi_deferred& deferred) {
  napi_status status = napi_create_reference(env, entry.self, 1, &receiver);
  if (status != napi_ok) return throw_error(env, Error{status, "failed to create napi ref"});
  napi_value promise = nullptr;
  status = napi_create_promise(env, &deferred, &promise);
  if (status != napi_ok) {
    // No completion will carry this reference, so it is released here; otherwise its count of 1
    // would keep the receiver alive.
    napi_delete_reference(env, receiver);
    return throw_error(env, Error{status, "failed to create a promise"});
  }
  // Reached only when both the reference and the Promise exist, so a failed start is never
  // announced to the settler.
  entry.state->settler->begin();
  return promise;
}

}  // namespace

napi_value start_inboxed(napi_env env, Entry& entry, const ToInbox& to) {
  napi_ref receiver = nullptr;
  napi_deferred deferred = nullptr;
  napi_value promise = begin_async(env, entry, receiver, deferred);
  if (promise == nullptr) return nullptr;
  // The slot belongs to the caller's object: the first call fills it, and later calls reuse that
  // inbox without cloning the session again.
  if (!*to.inbox) *to.inbox = std::make_shared<DatagramInbox>(to.session->clone(), entry.state->runtime);
  (*to.inbox)->receive(deferred, receiver, entry.state->settler);
  return promise;
}

napi_value start_follower(napi_env env, Entry& entry, Queued queued) {
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  napi_status status = napi_create_promise(env, &deferred, &promise);
  if (status != napi_ok) return throw_error(env, Error{status, "failed to create a promise"});
  // The receiver is kept by the call it follows, if any; the body holds what it needs.
  CallQueue::follow(env, queued.queue, std::move(queued.body), deferred, entry.state->settler);
  return promise;
}

napi_value start_async(napi_env env, Entry& entry, Body body,
                       const std::shared_ptr<CallQueue>* queue, bool followable,
                       std::optional<runtime::Executor> home) {
  napi_ref receiver = nullptr;
  napi_deferred deferred = nullptr;
  napi_value promise = begin_async(env, entry, receiver, deferred);
  if (promise == nullptr) return nullptr;
  const std::shared_ptr<Settler>& settler = entry.state->settler;
  if (queue != nullptr) {
    // A queued call returns here, so `home` has no effect on it.
    CallQueue::enqueue(*queue, CallQueue::Call{std::move(body), deferred, receiver, followable}, settler);
    return promise;
  }
  // The callback copies the settler's shared pointer because `entry` lives on the caller's stack
  // and is gone once the Promise is returned.
  runtime::spawn(home ? std::move(*home) : runtime::Executor(entry.state->runtime.executor()), std::move(body).take(),
                 [settler, deferred, receiver](std::exception_ptr error, std::optional<Outcome> outcome) mutable {
                   // `error` is tested first, so `outcome` is dereferenced only when the body
                   // ended without an exception.
                   settler->post(Completion{deferred, receiver,
                                            error ? Outcome(Err(abnormal_end(error))) : std::move(*outcome), nullptr});
                 });
  return promise;
}

}  // namespace wt::binding::detail
