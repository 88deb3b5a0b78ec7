#pragma once
// Wait lists of Pending callers, kept by an owner on its strand.
#include <memory>

#include "quic/detail/pending.h"

namespace wt::quic::detail {

// Completes every waiter of `waiters` that is still waiting with `value`, and empties the list.
template <class T, class Container>
void deliver_all(Container& waiters, const T& value) {
  for (auto& w : waiters)
    if (w->claim()) w->deliver(value);
  waiters.clear();
}

}  // namespace wt::quic::detail
