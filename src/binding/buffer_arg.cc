/*
 * Lends a Buffer's bytes to other threads: construction counts a loan on the channel, and reset(),
 * reached by destruction or assignment, gives the reference back through it.
 */
#include "binding/buffer_arg.h"

#include <utility>

#include "binding/settler.h"

namespace wt::binding {

BufferArg::BufferArg(std::shared_ptr<Settler> channel, napi_ref ref, const std::uint8_t* data, std::size_t size)
    : channel_(std::move(channel)), ref_(ref), data_(data), size_(size) {
  if (ref_ != nullptr && channel_) channel_->lend();
}

BufferArg& BufferArg::operator=(BufferArg&& other) noexcept {
  if (this != &other) {
    reset();
    channel_ = std::move(other.channel_);
    // Nulling the source's ref_ makes its own later reset() release nothing, so one loan is
    // returned once.
    ref_ = std::exchange(other.ref_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void BufferArg::reset() noexcept {
  if (ref_ != nullptr && channel_) channel_->release(ref_);
  ref_ = nullptr;
  channel_.reset();
  data_ = nullptr;
  size_ = 0;
}

quic::SharedBytes BufferArg::share(BufferArg arg) {
  auto owner = std::make_shared<BufferArg>(std::move(arg));
  // Taken before owner is moved away on the next line.
  ByteView view = owner->view();
  return quic::SharedBytes{std::move(owner), view};
}

}  // namespace wt::binding
