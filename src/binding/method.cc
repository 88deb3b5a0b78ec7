#include "binding/method.h"

#include <memory>

namespace wt::binding::detail {

napi_value return_outcome(napi_env env, Outcome outcome) {
  if (!outcome) return throw_error(env, outcome.error());
  auto value = to_js(env, std::move(*outcome));
  if (!value) return throw_error(env, value.error());
  return *value;
}

namespace {

// The text of an exception that escaped a body.
std::string abnormal_end_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    if (e.what() != nullptr && *e.what() != '\0') return e.what();
  } catch (...) {
  }
  return "asynchronous function failed";
}

}  // namespace

napi_value start_async(napi_env env, Entry& entry, Pending call) {
  napi_ref receiver = nullptr;
  napi_status status = napi_create_reference(env, entry.self, 1, &receiver);
  if (status != napi_ok) return throw_error(env, Error{status, "failed to create napi ref"});
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  status = napi_create_promise(env, &deferred, &promise);
  if (status != napi_ok) {
    napi_delete_reference(env, receiver);
    return throw_error(env, Error{status, "failed to create a promise"});
  }
  std::shared_ptr<Settler> settler = entry.state->settler;
  settler->begin();
  runtime::spawn(runtime::Executor(entry.state->runtime.executor()), std::move(call.body),
                 [settler, deferred, receiver, held = std::move(call.held)](std::exception_ptr error,
                                                                           std::optional<Outcome> outcome) mutable {
                   Completion done{deferred, receiver,
                                   error ? Outcome(Err(Error::generic(abnormal_end_text(error))))
                                         : std::move(*outcome),
                                   std::move(held)};
                   settler->post(std::move(done));
                 });
  return promise;
}

}  // namespace wt::binding::detail
