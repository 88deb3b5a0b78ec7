#pragma once
// The two calling conventions every class member follows, as Node-API callbacks generated from a
// native member function:
//
//   sync_method<&NapiSession::close>     Result<JsValue, Error> NapiSession::close(uint32_t, std::string)
//   async_method<&NapiSession::open_bi>  asio::awaitable<Outcome> NapiSession::open_bi()
//   async_method<&NapiRecvStream::read>  Queued NapiRecvStream::read(uint32_t)  (run in the
//                                        object's CallQueue, one call at a time)
//   async_method<&NapiSession::recv_datagram>  ToInbox NapiSession::recv_datagram()  (settled by
//                                        the session's DatagramInbox)
//   static_method<&NapiClient::disable_verify>  Result<JsValue, Error> (*)()
//
// Entry (JavaScript thread): exactly the declared arguments are read (missing ones are `undefined`),
// converted left to right (the first failure is thrown), then the receiver is unwrapped and its type
// tag checked. A synchronous member runs inside the shared runtime's context and returns or throws.
// An asynchronous member references its receiver, creates a Promise and starts the awaitable its
// native member returns (the member itself runs here, inside the runtime's context) on the shared
// runtime; the Settler settles the Promise on the JavaScript
// thread. The awaitable must not refer to the native object itself (it may be finalized at
// environment teardown while the body runs): native members start a coroutine over shared handles.
#include <cstddef>
#include <exception>
#include <concepts>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <node_api.h>

#include "base/result.h"
#include "binding/call_queue.h"
#include "binding/convert.h"
#include "binding/datagram_inbox.h"
#include "binding/env_state.h"
#include "binding/error.h"
#include "binding/js_value.h"
#include "runtime/runtime.h"

namespace wt::binding {

namespace detail {

template <class F>
struct Signature;
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> {
  using Class = C;
  using Return = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Class = void;
  using Return = R;
  using Args = std::tuple<std::decay_t<A>...>;
};

// Converts one argument into `slot`, or records the failure.
template <class T>
void convert_into(napi_env env, napi_value value, std::optional<T>& slot, std::optional<Error>& failure) {
  auto converted = FromJs<T>::convert(env, value);
  if (converted) {
    slot.emplace(std::move(*converted));
  } else {
    failure = std::move(converted).error();
  }
}

// Reads and converts the arguments left to right; the first failure is thrown and nothing returned.
template <class Args, std::size_t... I>
std::optional<Args> read_args(napi_env env, [[maybe_unused]] napi_value* argv, std::index_sequence<I...>) {
  std::tuple<std::optional<std::tuple_element_t<I, Args>>...> converted;
  std::optional<Error> failure;
  // A comma fold runs in order; a conversion after a failure is skipped.
  ((failure ? void() : convert_into(env, argv[I], std::get<I>(converted), failure)), ...);
  if (failure) {
    throw_error(env, *failure);
    return std::nullopt;
  }
  return Args(std::move(*std::get<I>(converted))...);
}

struct Entry {
  napi_value self = nullptr;
  EnvState* state = nullptr;
};

// Step 1 of every entry; throws and returns false on failure.
template <std::size_t N>
bool read_cb_info(napi_env env, napi_callback_info info, napi_value (&argv)[N == 0 ? 1 : N], Entry& entry) {
  std::size_t argc = N;
  if (napi_get_cb_info(env, info, &argc, N == 0 ? nullptr : argv, &entry.self, nullptr) != napi_ok) {
    throw_error(env, Error::generic("Failed to initialize napi function call."));
    return false;
  }
  entry.state = env_state(env);
  if (entry.state == nullptr || !entry.state->runtime) {
    throw_error(env, Error::generic("module is not initialised in this environment"));
    return false;
  }
  return true;
}

// Steps 3 and 4: the receiver's native object, or null after throwing.
template <class C>
C* unwrap_receiver(napi_env env, napi_value self) {
  void* raw = nullptr;
  napi_status status = napi_unwrap(env, self, &raw);
  if (status != napi_ok || raw == nullptr) {
    throw_error(env, Error{status == napi_ok ? napi_invalid_arg : status,
                           std::string("failed to get the native object of class `") + class_name(C::kClass) +
                               "` from the receiver"});
    return nullptr;
  }
  bool matches = false;
  if (napi_check_object_type_tag(env, self, &class_tag(C::kClass), &matches) != napi_ok) {
    throw_error(env, Error::generic("type tag check failed"));
    return nullptr;
  }
  if (!matches) {
    throw_error(env, Error{napi_invalid_arg,
                           std::string("Value is not an instance of class `") + class_name(C::kClass) + "`"});
    return nullptr;
  }
  return static_cast<C*>(static_cast<Native*>(raw));
}

// Converts a synchronous member's outcome into the callback's return value or a throw.
napi_value return_outcome(napi_env env, Outcome outcome);

// Creates the Promise and starts `body` (asynchronous path, steps 1 to 3): spawned on the runtime, or
// queued in `queue` when there is one. Returns the Promise, or null after throwing.
// `home`: where the body runs (the receiver's, see HasHome), else on a worker of the runtime.
napi_value start_async(napi_env env, Entry& entry, Body body,
                       const std::shared_ptr<CallQueue>* queue, bool followable = false,
                       std::optional<runtime::Executor> home = std::nullopt);
// The same for a follower (see CallQueue::follow): null after throwing.
napi_value start_follower(napi_env env, Entry& entry, Queued queued);
// The same for a call the inbox settles (made here at the first call).
napi_value start_inboxed(napi_env env, Entry& entry, const ToInbox& to);

// A class whose asynchronous members run best on one executor (a session's: its connection's
// worker, so the member's QUIC operations start without a hop between threads) names it.
template <class C>
concept HasHome = requires(const C& c) {
  { c.home_executor() } -> std::convertible_to<runtime::Executor>;
};

template <auto Fn>
napi_value sync_or_async(napi_env env, napi_callback_info info) {
  using Sig = Signature<decltype(Fn)>;
  using Args = typename Sig::Args;
  constexpr std::size_t N = std::tuple_size_v<Args>;
  napi_value argv[N == 0 ? 1 : N] = {};
  Entry entry;
  if (!read_cb_info<N>(env, info, argv, entry)) return nullptr;
  std::optional<Args> args = read_args<Args>(env, argv, std::make_index_sequence<N>{});
  if (!args) return nullptr;

  std::optional<runtime::Executor> home;
  auto call = [&](auto&&... bound) {
    if constexpr (std::is_void_v<typename Sig::Class>) {
      return Fn(std::move(bound)...);
    } else {
      using C = typename Sig::Class;
      C* self = unwrap_receiver<C>(env, entry.self);
      using R = decltype((self->*Fn)(std::move(bound)...));
      if (self == nullptr) return std::optional<R>();
      if constexpr (HasHome<C>) home = self->home_executor();
      // Asynchronous members run their prologue here too (they may queue for a mutex).
      runtime::EnterGuard inside(entry.state->runtime);
      return std::optional<R>((self->*Fn)(std::move(bound)...));
    }
  };

  if constexpr (std::is_void_v<typename Sig::Class>) {
    runtime::EnterGuard inside(entry.state->runtime);
    return return_outcome(env, std::apply(call, std::move(*args)));
  } else {
    auto result = std::apply(call, std::move(*args));
    if (!result) return nullptr;
    using R = std::decay_t<decltype(*result)>;
    if constexpr (std::is_same_v<R, asio::awaitable<Outcome>>) {
      return start_async(env, entry, std::move(*result), nullptr, false, std::move(home));
    } else if constexpr (std::is_same_v<R, Queued>) {
      if (result->mode == Queued::Mode::Follower) return start_follower(env, entry, std::move(*result));
      return start_async(env, entry, std::move(result->body), &result->queue,
                         result->mode == Queued::Mode::Followable);
    } else if constexpr (std::is_same_v<R, ToInbox>) {
      return start_inboxed(env, entry, *result);
    } else {
      return return_outcome(env, std::move(*result));
    }
  }
}

}  // namespace detail

// The Node-API callback of a member (static, synchronous or asynchronous; see the header comment).
template <auto Fn>
napi_value method(napi_env env, napi_callback_info info) {
  return detail::sync_or_async<Fn>(env, info);
}

// Attributes: instance members writable | enumerable | configurable; static members napi_static.
inline napi_property_descriptor instance_method(const char* name, napi_callback cb) {
  return {name, nullptr, cb, nullptr, nullptr, nullptr,
          static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable), nullptr};
}
inline napi_property_descriptor instance_getter(const char* name, napi_callback cb) {
  return {name, nullptr, nullptr, cb, nullptr, nullptr,
          static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable), nullptr};
}
inline napi_property_descriptor static_method(const char* name, napi_callback cb) {
  return {name, nullptr, cb, nullptr, nullptr, nullptr, napi_static, nullptr};
}

}  // namespace wt::binding
