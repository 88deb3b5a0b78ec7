#pragma once
// A Buffer argument read in place. The binding holds a strong reference to the Buffer for as long as
// this object lives, so the bytes stay valid and unmoved while a body on a worker uses them; dropping
// it hands the reference to the environment's settlement channel, which deletes it on the JavaScript
// thread. Movable, not copyable; may be destroyed on any thread.
#include <cstdint>
#include <memory>

#include <node_api.h>

#include "base/bytes.h"
#include "quic/buffer.h"

namespace wt::binding {

class Settler;

class BufferArg {
 public:
  BufferArg() = default;
  // Counts as lent to `channel` until dropped (JavaScript thread).
  BufferArg(std::shared_ptr<Settler> channel, napi_ref ref, const std::uint8_t* data, std::size_t size);
  BufferArg(BufferArg&& other) noexcept { *this = std::move(other); }
  BufferArg& operator=(BufferArg&& other) noexcept;
  BufferArg(const BufferArg&) = delete;
  BufferArg& operator=(const BufferArg&) = delete;
  ~BufferArg() { reset(); }

  ByteView view() const noexcept { return {data_, size_}; }

  // The bytes for the transport, which keeps the Buffer referenced until it lets go of them.
  static quic::SharedBytes share(BufferArg arg);

 private:
  void reset() noexcept;

  std::shared_ptr<Settler> channel_;
  napi_ref ref_ = nullptr;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace wt::binding
