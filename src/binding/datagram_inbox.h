#pragma once
// DatagramInbox: NapiSession.recvDatagram's path. Once a script has asked for a datagram, a reader
// on the shared runtime keeps reading the session's datagrams ahead of the script, up to
// kReadAhead of them, so that a call finding one already read is settled inside the call itself
// (when no earlier call is still unsettled) instead of travelling to a worker and the connection
// first: a script draining a burst of datagrams takes them all in one turn of the event loop.
// Calls are served in call order, each with the next datagram; a call finding none waits for the
// reader.
//
// When the session's datagram read fails (the session ended), the calls waiting then get that
// error; every later call, once the datagrams read ahead are used up, reads on its own as a plain
// asynchronous body (and gets the session's error from it). close() (the NapiSession is finalized)
// cancels the reader's pending read, so the reader never keeps the session alive on its own.
//
// receive() and close() run on the JavaScript thread; the reader on the connection's strand.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <node_api.h>

#include "base/bytes.h"
#include "binding/error.h"
#include "binding/settler.h"
#include "runtime/runtime.h"
#include "session/session.h"

namespace wt::binding {

class DatagramInbox final : public SettleObserver, public std::enable_shared_from_this<DatagramInbox> {
 public:
  // Datagrams read ahead of the script at most; past that the session's own queue holds them.
  static constexpr std::size_t kReadAhead = 256;

  // Made on the JavaScript thread; `runtime` is the environment's handle on the shared runtime.
  DatagramInbox(session::Session session, const runtime::Handle& runtime)
      : session_(std::move(session)), anchor_(runtime.anchor()), strand_(session_.executor()) {}

  // One recvDatagram call: its Promise is settled through `settler` with the next datagram. Every
  // call comes from the one environment whose settler this is.
  void receive(napi_deferred deferred, napi_ref receiver, const std::shared_ptr<Settler>& settler);
  // Stops reading ahead for good; datagrams read ahead are dropped.
  void close();

  void settled(napi_env, std::uint64_t, napi_value, bool) noexcept override { --unsettled_; }

 private:
  struct Waiter {
    napi_deferred deferred;
    napi_ref receiver;
  };
  using Signal = std::shared_ptr<asio::cancellation_signal>;

  Completion completion(const Waiter& waiter, Outcome outcome);
  // Under mutex_: starts the reader unless it runs, failed or was closed.
  void start_reader_locked();
  static asio::awaitable<void> read_ahead(std::shared_ptr<DatagramInbox> self);
  // The reader's outcome of one read; false when the reader stops.
  bool deliver(Result<Bytes, session::SessionError> datagram);
  // The reader stops for good: the calls waiting get `error`, later ones read on their own.
  void fail(const Error& error);
  void fail_locked(const Error& error);

  const session::Session session_;
  // The runtime's io_context outlives this inbox even past a shutdown: close() may run in a
  // finalizer after the last environment let the runtime go.
  const std::shared_ptr<asio::io_context> anchor_;
  // The connection's strand, where the reader runs: it takes each datagram on the connection's
  // thread, and its cancellation signal is emitted there.
  const runtime::Executor strand_;

  std::mutex mutex_;
  std::shared_ptr<Settler> settler_;  // guarded by mutex_; set by the first call
  std::deque<Bytes> ready_;      // guarded by mutex_; read ahead, oldest first
  std::deque<Waiter> waiting_;   // guarded by mutex_; calls waiting, in call order (never both non-empty)
  bool reading_ = false;         // guarded by mutex_; the reader runs
  bool failed_ = false;          // guarded by mutex_; the session's datagram read failed
  bool closed_ = false;          // guarded by mutex_
  Signal cancel_;                // guarded by mutex_; cancels the running reader's read (on strand_)
  std::size_t unsettled_ = 0;    // JavaScript thread only: calls made and not yet settled
};

// What NapiSession.recv_datagram returns: where its inbox is, made at the first call (JavaScript
// thread, while the NapiSession is being called).
struct ToInbox {
  std::shared_ptr<DatagramInbox>* inbox;
  const session::Session* session;
};

}  // namespace wt::binding
