#pragma once
// Pending<T>: one suspended caller of an asynchronous operation of the QUIC layer,
// waiting for a value T. The operation's owner (a connection or endpoint strand)
// keeps Pendings in its wait lists and delivers values to them; the caller's
// handler always runs on the caller's own executor, never inline inside the call
// that delivered it.
//
// Cancellation (asio's per-operation cancellation slot, e.g. the loser of an
// awaitable `||`) completes the caller with the operation's "cancelled" value. A
// value that was already on its way to a cancelled caller is handed back to the
// owner through the requeue function given with it, so no value is lost.
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/defer.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/execution/outstanding_work.hpp>

namespace wt::quic::detail {

template <class T>
class Pending {
 public:
  using Requeue = std::function<void(T&&)>;
  virtual ~Pending() = default;

  // Owner side, on the owner's strand: claims this waiter for a delivery. False
  // once it was cancelled (drop it and try the next waiter).
  bool claim() {
    int expected = kWaiting;
    return state_.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel);
  }
  bool cancelled() const { return state_.load(std::memory_order_acquire) == kCancelled; }
  // Delivers `value` to a claimed waiter. `requeue` gets the value back if the
  // caller's cancellation arrives before its handler runs.
  virtual void deliver(T value, Requeue requeue = {}) = 0;

 protected:
  static constexpr int kWaiting = 0, kClaimed = 1, kDelivered = 2, kCancelled = 3,
                       kCancelAfterClaim = 4;
  std::atomic<int> state_{kWaiting};
};

template <class T, class Handler>
class PendingOp final : public Pending<T>, public std::enable_shared_from_this<PendingOp<T, Handler>> {
  using Base = Pending<T>;

 public:
  PendingOp(Handler handler, const asio::any_io_executor& fallback, std::function<T()> cancelled_value)
      : handler_(std::move(handler)),
        executor_(asio::prefer(asio::get_associated_executor(handler_, fallback),
                               asio::execution::outstanding_work.tracked)),
        cancelled_value_(std::move(cancelled_value)) {}

  // Caller side, once, before the owner sees the waiter.
  void install_cancellation() {
    auto slot = asio::get_associated_cancellation_slot(handler_);
    if (!slot.is_connected()) return;
    std::weak_ptr<PendingOp> weak = this->shared_from_this();
    slot.assign([weak](asio::cancellation_type type) {
      if (type == asio::cancellation_type::none) return;
      if (auto self = weak.lock()) self->cancel();
    });
  }

  void deliver(T value, typename Base::Requeue requeue) override {
    // Deferred: from a worker of the caller's context the completion waits in that
    // thread's own queue and runs once the current handler returns, without waking
    // another thread; from anywhere else it is a plain post.
    asio::defer(executor_, [self = this->shared_from_this(), value = std::move(value),
                           requeue = std::move(requeue)]() mutable {
      int expected = Base::kClaimed;
      if (self->state_.compare_exchange_strong(expected, Base::kDelivered, std::memory_order_acq_rel)) {
        self->invoke(std::move(value));
        return;
      }
      // Cancelled between the claim and this run: the value goes back to the owner.
      if (requeue) requeue(std::move(value));
      self->invoke(self->cancelled_value_());
    });
  }

 private:
  void cancel() {
    int expected = Base::kWaiting;
    if (this->state_.compare_exchange_strong(expected, Base::kCancelled, std::memory_order_acq_rel)) {
      asio::defer(executor_, [self = this->shared_from_this()] { self->invoke(self->cancelled_value_()); });
      return;
    }
    expected = Base::kClaimed;
    this->state_.compare_exchange_strong(expected, Base::kCancelAfterClaim, std::memory_order_acq_rel);
  }

  void invoke(T value) {
    Handler handler = std::move(handler_);
    std::move(handler)(std::move(value));
  }

  Handler handler_;
  decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler, asio::any_io_executor>>(),
                        asio::execution::outstanding_work.tracked)) executor_;
  std::function<T()> cancelled_value_;
};

// Starts an operation completing with a T: `start(std::shared_ptr<Pending<T>>)` is
// dispatched to `owner` (the owner's strand), where it completes the waiter at once or
// keeps it in a wait list. `cancelled` makes the value a cancelled caller gets.
template <class T, class Token, class Start>
auto async_pending(const asio::any_io_executor& owner, Start start, std::function<T()> cancelled, Token&& token) {
  return asio::async_initiate<Token, void(T)>(
      [owner](auto handler, Start start, std::function<T()> cancelled) {
        using H = std::decay_t<decltype(handler)>;
        auto op = std::make_shared<PendingOp<T, H>>(std::move(handler), owner, std::move(cancelled));
        op->install_cancellation();
        // Dispatched: started inside this call when the owner's strand is free
        // and the caller runs on its context, which saves a thread hand-off.
        // The completion is still posted to the caller (see deliver).
        asio::dispatch(owner, [op, start = std::move(start)]() mutable {
          start(std::shared_ptr<Pending<T>>(op));
        });
      },
      token, std::move(start), std::move(cancelled));
}

}  // namespace wt::quic::detail
