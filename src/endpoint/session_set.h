#pragma once
// SessionSet: the sessions a server handed out and that have not ended, for its graceful
// shutdown. It holds SessionRefs, so it changes nothing in their lives; each leaves the set when
// its connection closes.
//
// Threading: every member may be called from any thread and any task at once.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "runtime/runtime.h"
#include "runtime/waiter_list.h"
#include "session/session.h"

namespace wt::endpoint {

class SessionSet : public std::enable_shared_from_this<SessionSet> {
 public:
  // Holds `session` until it ends, watched by a task on `executor`. A session added once drain()
  // or close() was called is drained or closed at once.
  void add(const session::Session& session, const runtime::Executor& executor);
  // Asks every session to drain (session::Session::drain).
  void drain();
  // Closes every session with `code` and `reason`.
  void close(std::uint32_t code, const std::string& reason);
  // Completes once the set is empty (at once when it is).
  asio::awaitable<void> all_ended();

  // The graceful shutdown: drain(); wait until every session ended, or `grace` passed; close()
  // the sessions left with `code` and `reason`; wait until they ended.
  asio::awaitable<void> shutdown(std::chrono::milliseconds grace, std::uint32_t code, std::string reason);

  std::size_t size() const;

 private:
  void remove(std::uint64_t id);

  mutable std::mutex mutex_;
  std::map<std::uint64_t, session::SessionRef> open_;  // guarded by mutex_
  std::uint64_t next_id_ = 0;                         // guarded by mutex_
  bool draining_ = false;                             // guarded by mutex_: drain() was called
  std::optional<std::pair<std::uint32_t, std::string>> closing_;  // guarded by mutex_: close()'s code and reason
  runtime::WaiterList changed_;  // woken when a session leaves
};

}  // namespace wt::endpoint
