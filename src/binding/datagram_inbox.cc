/*
 * Matches the datagrams of one reader coroutine with script calls through two queues under one
 * mutex: `ready_` for datagrams not yet asked for, `waiting_` for calls not yet served.
 * `receive()` takes from the first or joins the second, and starts the reader when none runs;
 * `deliver()` does the reverse for each read and tells the reader whether to go on. Each
 * completion carries the inbox as its observer, whose `settled()` lowers `unsettled_`, the count
 * that decides whether a call may settle at once.
 */
#include "binding/datagram_inbox.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include "binding/settler.h"

namespace wt::binding {

namespace {

asio::awaitable<Outcome> read_one(session::Session session) {
  auto datagram = co_await session.read_datagram();
  if (!datagram) co_return Err(Error::generic(datagram.error().text()));
  co_return JsValue(std::move(*datagram));
}

}  // namespace

Completion DatagramInbox::completion(const Waiter& waiter, Outcome outcome) {
  return Completion{waiter.deferred, waiter.receiver, std::move(outcome), shared_from_this()};
}

void DatagramInbox::receive(napi_deferred deferred, napi_ref receiver, const std::shared_ptr<Settler>& settler) {
  const Waiter call{deferred, receiver};
  // Counts this call too, so a value above 1 further down means that an earlier call is still
  // unsettled.
  ++unsettled_;
  std::unique_lock lock(mutex_);
  if (!settler_) settler_ = settler;
  if (!ready_.empty()) {
    Bytes datagram = std::move(ready_.front());
    ready_.pop_front();
    // With 256 datagrams waiting the reader has ended; the pop leaves 255, so a new one starts
    // here.
    start_reader_locked();  // it stops when kReadAhead datagrams wait
    if (unsettled_ > 1) {
      // An earlier call's outcome is in the channel: this one settles after it.
      settler_->post(completion(call, JsValue(std::move(datagram))));
      return;
    }
    lock.unlock();
    settler->settle_now(completion(call, JsValue(std::move(datagram))));
    return;
  }
  // Reached only with `ready_` empty, so datagrams read before a failure are still handed out
  // first.
  if (failed_ || closed_) {
    lock.unlock();
    runtime::spawn(strand_, read_one(session_.clone()),
                   [self = shared_from_this(), settler, call](std::exception_ptr error, std::optional<Outcome> outcome) {
                     settler->post(self->completion(call, error ? Outcome(Err(abnormal_end(error))) : std::move(*outcome)));
                   });
    return;
  }
  waiting_.push_back(call);
  start_reader_locked();
}

void DatagramInbox::close() {
  Signal signal;
  // Declared outside the locked block, so the datagrams are freed after the mutex is released.
  std::deque<Bytes> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    signal = cancel_;
    dropped.swap(ready_);
  }
  // The reader's read is cancelled on the reader's strand (a signal is not for several threads).
  if (signal) asio::post(strand_, [signal] { signal->emit(asio::cancellation_type::terminal); });
}

void DatagramInbox::start_reader_locked() {
  if (reading_ || failed_ || closed_) return;
  reading_ = true;
  // A signal per reader: a finished reader's completion may still touch its own.
  cancel_ = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(strand_, read_ahead(shared_from_this()),
                 asio::bind_cancellation_slot(cancel_->slot(), [signal = cancel_](std::exception_ptr) {}));
}

asio::awaitable<void> DatagramInbox::read_ahead(std::shared_ptr<DatagramInbox> self) {
  std::exception_ptr failure;
  try {
    for (;;) {
      // Built outside the co_await: g++ 12 may destroy temporaries of a co_await expression twice.
      auto read = self->session_.read_datagram();
      auto datagram = co_await std::move(read);
      if (!self->deliver(std::move(datagram))) co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  self->fail(abnormal_end(failure));
}

bool DatagramInbox::deliver(Result<Bytes, session::SessionError> datagram) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    reading_ = false;
    return false;
  }
  if (!datagram) {
    fail_locked(Error::generic(datagram.error().text()));
    return false;
  }
  if (!waiting_.empty()) {
    Waiter w = waiting_.front();
    waiting_.pop_front();
    // `settler_` is set by now: `receive()` stores it before it queues a call or starts a reader.
    settler_->post(completion(w, JsValue(std::move(*datagram))));
    return true;
  }
  ready_.push_back(std::move(*datagram));
  if (ready_.size() < kReadAhead) return true;
  // The 255th waiting datagram lets the reader go on, the 256th ends it. The flag is cleared under
  // the lock that saw the full queue, so the next `receive()` cannot mistake the ending reader for
  // a running one.
  reading_ = false;
  return false;
}

void DatagramInbox::fail(const Error& error) {
  std::lock_guard lock(mutex_);
  fail_locked(error);
}

void DatagramInbox::fail_locked(const Error& error) {
  failed_ = true;
  reading_ = false;
  for (const Waiter& w : waiting_) settler_->post(completion(w, Err(error)));
  waiting_.clear();
}

}  // namespace wt::binding
