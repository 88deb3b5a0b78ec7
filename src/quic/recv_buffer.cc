// RecvBuffer: received stream bytes in buffers that grow while the reader lags, taken in order.
#include "quic/detail/recv_buffer.h"

#include <algorithm>
#include <utility>

namespace wt::quic::detail {

void RecvBuffer::append(ByteView data, bool last) {
  while (!data.empty()) {
    // A new buffer when the last one is full, or when the only one is partly taken: bytes added
    // there could only go out copied, while a buffer of their own may go out whole.
    const bool full = !chunks_.empty() && chunks_.back().size() == chunks_.back().capacity();
    if (chunks_.empty() || full || (chunks_.size() == 1 && front_pos_ > 0)) {
      if (full) next_chunk_ = std::max(next_chunk_, std::min({kMaxBuffer, 2 * next_chunk_, read_max_}));
      add_buffer(last ? data.size() : next_chunk_);
    }
    Bytes& back = chunks_.back();
    const std::size_t n = std::min(data.size(), back.capacity() - back.size());
    back.insert(back.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    data = data.subspan(n);
    buffered_ += n;
  }
}

void RecvBuffer::trim_finished() {
  if (chunks_.empty()) return;
  Bytes& back = chunks_.back();
  const std::size_t before = back.capacity();
  if (before - back.size() <= kMaxFinishedSlack) return;
  back.shrink_to_fit();
  hold(back.capacity(), before);
}

Chunk RecvBuffer::take(std::size_t max) {
  Chunk c;
  c.offset = offset_;
  Bytes& front = chunks_.front();
  if (front_pos_ == 0 && front.size() <= max) {
    hold(0, front.capacity());
    c.bytes = std::move(front);
    chunks_.pop_front();
  } else {
    const std::size_t n = std::min(max, front.size() - front_pos_);
    c.bytes.assign(front.begin() + static_cast<std::ptrdiff_t>(front_pos_),
                   front.begin() + static_cast<std::ptrdiff_t>(front_pos_ + n));
    front_pos_ += n;
    if (front_pos_ == front.size()) {
      hold(0, front.capacity());
      chunks_.pop_front();
      front_pos_ = 0;
    }
  }
  offset_ += c.bytes.size();
  buffered_ -= c.bytes.size();
  return c;
}

void RecvBuffer::put_back(Bytes bytes) {
  offset_ -= bytes.size();
  buffered_ += bytes.size();
  if (front_pos_ > 0) {  // keep buffers whole: split off the part already taken
    Bytes& front = chunks_.front();
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(front_pos_));
    front_pos_ = 0;
  }
  hold(bytes.capacity(), 0);
  chunks_.push_front(std::move(bytes));
}

std::size_t RecvBuffer::discard() {
  const std::size_t n = buffered_;
  chunks_.clear();
  front_pos_ = 0;
  buffered_ = 0;
  hold(0, held_);
  return n;
}

void RecvBuffer::add_buffer(std::size_t capacity) {
  Bytes& b = chunks_.emplace_back();
  b.reserve(capacity);
  hold(b.capacity(), 0);
}

void RecvBuffer::hold(std::size_t added, std::size_t removed) {
  held_ = held_ + added - removed;
  if (!held_total_) return;
  if (added > 0) held_total_->fetch_add(added, std::memory_order_relaxed);
  if (removed > 0) held_total_->fetch_sub(removed, std::memory_order_relaxed);
}

}  // namespace wt::quic::detail
