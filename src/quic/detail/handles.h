#pragma once
// The reference-counted tokens behind the public handles. The last copy of a
// public handle destroys its token, and the token's destructor applies the
// release rule:
//   - ConnHandle: closes the connection with application code 0 and no reason
//     (unless it is closed already).
//   - SendHalf: finishes the stream, unless it was finished or reset.
//   - RecvHalf: stops the stream with code 0, unless it was stopped or read to
//     its end.
// No ngtcp2 type appears here.
#include <atomic>
#include <cstdint>
#include <memory>

#include "quic/detail/stream_counters.h"

namespace wt::quic::detail {

class ConnectionImpl;
class EndpointImpl;

struct ConnHandle {
  explicit ConnHandle(std::shared_ptr<ConnectionImpl> c) : impl(std::move(c)) {}
  ConnHandle(const ConnHandle&) = delete;
  ConnHandle& operator=(const ConnHandle&) = delete;
  ~ConnHandle();
  std::shared_ptr<ConnectionImpl> impl;
};

struct SendHalf {
  enum State : int { Open = 0, Finished = 1, Reset = 2 };
  SendHalf(std::shared_ptr<ConnHandle> c, std::int64_t i);
  SendHalf(const SendHalf&) = delete;
  SendHalf& operator=(const SendHalf&) = delete;
  ~SendHalf();
  std::shared_ptr<ConnHandle> conn;
  std::int64_t id;
  std::atomic<int> state{Open};
  std::shared_ptr<const StreamCounters> counters;
};

struct RecvHalf {
  RecvHalf(std::shared_ptr<ConnHandle> c, std::int64_t i);
  RecvHalf(const RecvHalf&) = delete;
  RecvHalf& operator=(const RecvHalf&) = delete;
  ~RecvHalf();
  std::shared_ptr<ConnHandle> conn;
  std::int64_t id;
  std::shared_ptr<const StreamCounters> counters;
  std::atomic<bool> stopped{false};  // stop() called
  std::atomic<bool> ended{false};    // the end of the stream was read
};

// An incoming attempt not yet accepted: dropped untouched, it returns to the
// endpoint's queue, so an accept wait abandoned after it completed loses nothing.
struct IncomingToken {
  explicit IncomingToken(std::shared_ptr<ConnectionImpl> c) : impl(std::move(c)) {}
  IncomingToken(const IncomingToken&) = delete;
  IncomingToken& operator=(const IncomingToken&) = delete;
  ~IncomingToken();
  std::shared_ptr<ConnectionImpl> impl;
  std::atomic<bool> taken{false};
};

struct EndpointHandle {
  explicit EndpointHandle(std::shared_ptr<EndpointImpl> e) : impl(std::move(e)) {}
  EndpointHandle(const EndpointHandle&) = delete;
  EndpointHandle& operator=(const EndpointHandle&) = delete;
  ~EndpointHandle();
  std::shared_ptr<EndpointImpl> impl;
};

}  // namespace wt::quic::detail
