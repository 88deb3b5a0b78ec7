#pragma once
// Cancellation as a value. Once a coroutine's cancellation has been requested (through the slot of
// its co_spawn, or as the loser of an awaitable `||`), Asio's awaitable frames throw
// operation_aborted from its next co_await of an awaitable, and Asio operations completed with
// use_awaitable throw their error codes. This layer's coroutines never let that happen: they look
// before they wait, use as_tuple completions, and end with a value of their own.
//
//   if (cancel_requested(co_await asio::this_coro::cancellation_state)) co_return cancelled_value;
//   auto op = list.async_wait(ticket, asio::experimental::as_tuple(asio::use_awaitable));
//   auto [ec] = co_await std::move(op);
//
// (`co_await asio::this_coro::cancellation_state` itself never throws.) Cancellation is emitted on
// the thread that runs the coroutine, or while it is suspended, so a look followed by a wait sees
// every request: one made during the wait reaches the operation.
#include <asio/cancellation_state.hpp>
#include <asio/cancellation_type.hpp>

#include "quic/error.h"
#include "session/error.h"

namespace wt::session {

inline bool cancel_requested(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// What a session operation cancelled by its caller returns: what the QUIC layer answers a cancelled
// operation with (the connection closed here), passed through the session's close reason.
inline SessionError cancelled_error(const CloseReason& close_reason) {
  return close_reason.map(SessionError::connection(quic::ConnectionError::locally_closed()));
}

}  // namespace wt::session
