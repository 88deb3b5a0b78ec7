#pragma once
// The callers an owner (a connection or an endpoint) keeps waiting, and handing a value over to
// one of them. Everything here runs on the owner's strand; only a waiter's cancellation comes from
// elsewhere, which is why a waiter is claimed before it gets a value (see pending.h).
//
//   while (have_item()) {
//     auto w = waiters.claim_next();           // the first caller still waiting, or null
//     if (!w) break;
//     hand_over(w, take_item(), shared_from_this(),
//               [](Owner& self, T&& back) { self.put_item_back(std::move(back)); });
//   }
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <variant>

#include <asio/defer.hpp>

#include "quic/detail/pending.h"

namespace wt::quic::detail {

// Completes `waiter` with `value`, unless the caller was cancelled already.
template <class T, class V>
void complete(const std::shared_ptr<Pending<T>>& waiter, V&& value) {
  if (waiter->claim()) waiter->deliver(T(std::forward<V>(value)));
}

// Delivers `value` to a claimed `waiter`. Should the caller's cancellation win the race before its
// handler runs, the value comes back: `give_back(owner, value)` runs on the owner's strand, so
// nothing handed over is lost.
template <class T, class Owner, class GiveBack>
void hand_over(const std::shared_ptr<Pending<T>>& waiter, T value, std::shared_ptr<Owner> owner, GiveBack give_back) {
  waiter->deliver(std::move(value), [owner = std::move(owner), give_back = std::move(give_back)](T&& back) {
    asio::defer(owner->strand(), [owner, give_back, back = std::move(back)]() mutable {
      give_back(*owner, std::move(back));
    });
  });
}

// Waiters in arrival order, each with a key the owner serves it by (a read's size limit, the end
// offset a write waits for); no key by default.
template <class T, class Key = std::monostate>
class WaitList {
 public:
  using Waiter = std::shared_ptr<Pending<T>>;
  struct Entry {
    Key key;
    Waiter waiter;
  };

  void push(Waiter waiter) { entries_.push_back(Entry{Key{}, std::move(waiter)}); }
  void push(Key key, Waiter waiter) { entries_.push_back(Entry{std::move(key), std::move(waiter)}); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  // The first waiter, cancelled or not; null when there is none.
  const Entry* front() const { return entries_.empty() ? nullptr : &entries_.front(); }
  // Drops the cancelled waiters at the front; whether a waiter is left.
  bool has_waiting() {
    while (!entries_.empty() && entries_.front().waiter->cancelled()) entries_.pop_front();
    return !entries_.empty();
  }
  // Takes the first waiter out: claimed, or null when it was cancelled.
  Waiter claim_front() {
    Waiter w = std::move(entries_.front().waiter);
    entries_.pop_front();
    return w->claim() ? w : nullptr;
  }
  // Takes out the first waiter that is still waiting, claimed; the cancelled ones before it are
  // dropped. Null when none is left.
  Waiter claim_next() {
    while (!entries_.empty())
      if (Waiter w = claim_front()) return w;
    return nullptr;
  }
  // Every waiter still waiting gets `value`; the list is left empty.
  void complete_all(const T& value) {
    std::deque<Entry> entries = std::move(entries_);
    entries_.clear();
    for (Entry& e : entries) complete(e.waiter, value);
  }
  // The waiters themselves, for an owner that must destroy them elsewhere (see abandon()).
  std::deque<Entry> take_all() {
    std::deque<Entry> entries = std::move(entries_);
    entries_.clear();
    return entries;
  }

 private:
  std::deque<Entry> entries_;
};

}  // namespace wt::quic::detail
