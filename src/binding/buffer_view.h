#pragma once
// A Buffer argument of a synchronous member: read in place for the length of the call, which the
// Buffer outlives (it is one of the call's arguments), so no reference is taken. Bytes a member
// keeps past the call it copies.
#include "base/bytes.h"

namespace wt::binding {

struct BufferView {
  ByteView bytes;

  Bytes copy() const { return Bytes(bytes.begin(), bytes.end()); }
};

}  // namespace wt::binding
