#include "endpoint/session_set.h"

#include <utility>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace wt::endpoint {

void SessionSet::add(const session::Session& session, const runtime::Executor& executor) {
  session::SessionRef ref = session.ref();
  std::uint64_t id;
  bool drain_now, close_now;
  std::pair<std::uint32_t, std::string> close_with;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    open_.emplace(id, ref);
    drain_now = draining_;
    close_now = closing_.has_value();
    if (closing_) close_with = *closing_;
  }
  if (close_now) ref.close(close_with.first, as_bytes(close_with.second));
  else if (drain_now) ref.drain();
  runtime::spawn(executor, [self = shared_from_this(), id, ref]() -> asio::awaitable<void> {
    auto ended = ref.ended();
    co_await std::move(ended);
    self->remove(id);
  });
}

void SessionSet::remove(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    open_.erase(id);
  }
  changed_.wake_all();
}

void SessionSet::drain() {
  std::vector<session::SessionRef> open;
  {
    std::lock_guard lock(mutex_);
    draining_ = true;
    for (auto& [id, ref] : open_) open.push_back(ref);
  }
  for (auto& ref : open) ref.drain();
}

void SessionSet::close(std::uint32_t code, const std::string& reason) {
  std::vector<session::SessionRef> open;
  {
    std::lock_guard lock(mutex_);
    closing_.emplace(code, reason);
    for (auto& [id, ref] : open_) open.push_back(ref);
  }
  for (auto& ref : open) ref.close(code, as_bytes(reason));
}

std::size_t SessionSet::size() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

asio::awaitable<void> SessionSet::all_ended() {
  auto self = shared_from_this();  // held while waiting
  for (;;) {
    // Enrolled before looking, so a session leaving in between still wakes the wait.
    auto ticket = changed_.enroll();
    if (size() == 0) co_return;
    auto wait = changed_.async_wait(ticket, asio::experimental::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(wait);
    if (ec) co_return;  // cancelled
  }
}

asio::awaitable<void> SessionSet::shutdown(std::chrono::milliseconds grace, std::uint32_t code, std::string reason) {
  using namespace asio::experimental::awaitable_operators;
  auto self = shared_from_this();
  drain();
  const auto deadline = runtime::Clock::now() + grace;
  {
    // On a strand of its own: the loser's cancellation must not run on another worker while the
    // winner completes.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto op = asio::co_spawn(
        strand,
        [self, deadline]() -> asio::awaitable<void> {
          auto race = (self->all_ended() || runtime::sleep_until(deadline));
          co_await std::move(race);
        },
        asio::experimental::as_tuple(asio::use_awaitable));
    co_await std::move(op);
  }
  {
    // The close capsule is sent by a task of the session's, which close() starts only where a
    // runtime is reachable (else it closes the connection without one).
    runtime::EnterGuard inside(co_await asio::this_coro::executor);
    close(code, reason);
  }
  auto ended = all_ended();
  co_await std::move(ended);
}

}  // namespace wt::endpoint
