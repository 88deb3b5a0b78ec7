#pragma once
// The clock ngtcp2 runs on: nanoseconds of the steady clock. Any thread.
#include <ngtcp2/ngtcp2.h>

#include <chrono>

namespace wt::quic::detail {

inline ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace wt::quic::detail
