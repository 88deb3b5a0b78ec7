/*
 * Checks that a queue of pending callers gives each value to a waiter that still wants it, and
 * that cancelled waiters neither receive one nor stay in the list. A waiter is claimed first and
 * given its value afterwards, and a claim succeeds at most once. A cancellation that arrives
 * between the two steps is covered by handing the value back to its owner on the owner's strand.
 */
#include "quic/detail/wait_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

namespace wt::quic::detail {
namespace {

// A waiter that records what it got. `give_back_on_delivery` plays a caller whose cancellation
// arrives after the claim: the value goes straight back through the requeue function.
class FakeWaiter final : public Pending<std::string> {
 public:
  // Either keeps the value or returns it, never both, so got stays empty after a give-back. The
  // requeue function is tested first because it may be empty.
  void deliver(std::string value, Requeue requeue) override {
    if (give_back_on_delivery && requeue) {
      requeue(std::move(value));
      return;
    }
    got = std::move(value);
  }
  // Overwrites the state without looking at it, so the tests call this only on waiters not yet
  // claimed.
  void cancel() { state_.store(kCancelled); }
  std::optional<std::string> got;
  bool give_back_on_delivery = false;
};

std::shared_ptr<FakeWaiter> waiter(bool cancelled = false) {
  auto w = std::make_shared<FakeWaiter>();
  if (cancelled) w->cancel();
  return w;
}

TEST(WaitList, ClaimsInOrderAndPassesOverCancelledWaiters) {
  // Which waiters were cancelled, and the order claim_next should hand them out in.
  struct Case {
    std::vector<bool> cancelled;
    std::vector<int> claimed;
  };
  // The numbers are positions in the cancelled list: with 0 and 2 cancelled out of four,
  // claim_next yields 1, then 3, then null.
  const Case cases[] = {
      {{}, {}},
      {{false, false, false}, {0, 1, 2}},
      {{true, false, true, false}, {1, 3}},
      {{true, true}, {}},
  };
  for (const Case& c : cases) {
    WaitList<std::string> list;
    std::vector<std::shared_ptr<FakeWaiter>> all;
    for (bool cancelled : c.cancelled) {
      all.push_back(waiter(cancelled));
      list.push(all.back());
    }
    std::vector<int> claimed;
    while (auto w = list.claim_next()) {
      for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == w) claimed.push_back(static_cast<int>(i));
      EXPECT_FALSE(w->claim()) << "a claimed waiter cannot be claimed again";
    }
    EXPECT_EQ(claimed, c.claimed);
    // Holds for the all-cancelled case too: claim_next returned null there, yet removed both
    // entries.
    EXPECT_TRUE(list.empty());
  }
}

TEST(WaitList, ClaimFrontTakesExactlyTheFirstAndKeysStayWithTheirWaiters) {
  WaitList<std::string, std::uint64_t> list;
  auto gone = waiter(true), first = waiter(), second = waiter();
  list.push(10, gone);
  list.push(20, first);
  list.push(30, second);
  EXPECT_EQ(list.front()->key, 10u);
  EXPECT_EQ(list.claim_front(), nullptr) << "a cancelled first waiter is dropped, not passed over";
  EXPECT_EQ(list.front()->key, 20u);
  // Cancelled while still behind the first waiter, so it stays queued until has_waiting finds it
  // at the front.
  second->cancel();
  EXPECT_EQ(list.claim_front(), first);
  EXPECT_FALSE(list.has_waiting()) << "cancelled waiters at the front are dropped";
  EXPECT_TRUE(list.empty());
}

TEST(WaitList, CompleteAllReachesOnlyTheWaitingAndEmptiesTheList) {
  WaitList<std::string> list;
  auto a = waiter(), b = waiter(true), c = waiter();
  // The list gets its entries from const elements, so a, b and c still point to their waiters for
  // the checks below.
  for (auto& w : {a, b, c}) list.push(w);
  list.complete_all("closed");
  EXPECT_EQ(a->got, "closed");
  EXPECT_EQ(b->got, std::nullopt);
  EXPECT_EQ(c->got, "closed");
  EXPECT_TRUE(list.empty());
}

struct Owner : std::enable_shared_from_this<Owner> {
  explicit Owner(asio::io_context& io) : strand_(asio::make_strand(io.get_executor())) {}
  const asio::strand<asio::io_context::executor_type>& strand() const { return strand_; }
  asio::strand<asio::io_context::executor_type> strand_;
  std::vector<std::string> items;
};

TEST(WaitList, AValueHandedToACallerCancelledMeanwhileComesBackOnTheOwnersStrand) {
  asio::io_context io;
  auto owner = std::make_shared<Owner>(io);
  auto kept = waiter(), cancelled_late = waiter();
  // Its claim below succeeds like the other one; only the delivery turns the value back.
  cancelled_late->give_back_on_delivery = true;
  ASSERT_TRUE(kept->claim());
  ASSERT_TRUE(cancelled_late->claim());
  // Starts true and can only turn false, so on its own it would pass if nothing came back; the
  // check on items proves that give_back ran.
  bool on_strand = true;
  auto give_back = [&](Owner& o, std::string&& back) {
    on_strand = on_strand && o.strand_.running_in_this_thread();
    o.items.push_back(std::move(back));
  };
  hand_over<std::string>(kept, "one", owner, give_back);
  hand_over<std::string>(cancelled_late, "two", owner, give_back);
  EXPECT_TRUE(owner->items.empty()) << "the value comes back in a later turn of the owner's strand";
  io.run();
  EXPECT_EQ(kept->got, "one");
  // Only the refused value returns; "one" stayed with its waiter.
  EXPECT_EQ(owner->items, std::vector<std::string>{"two"});
  EXPECT_TRUE(on_strand);
}

}  // namespace
}  // namespace wt::quic::detail
