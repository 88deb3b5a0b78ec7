#pragma once
// Runs one coroutine to completion on a private io_context and returns its result.
#include <exception>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace wt::test {

inline void run(asio::awaitable<void> task);

namespace detail {
template <class T>
asio::awaitable<void> store_into(asio::awaitable<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}
}  // namespace detail

// Works for results that cannot be built empty (Asio's co_spawn would need that).
template <class T>
T run(asio::awaitable<T> task) {
  std::optional<T> out;
  run(detail::store_into(std::move(task), &out));
  return std::move(*out);
}

inline void run(asio::awaitable<void> task) {
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace wt::test
