// SendBuffer: queued stream bytes held until acknowledged, and the position they went out to.
#include "quic/detail/send_buffer.h"

#include <algorithm>
#include <utility>

namespace wt::quic::detail {

void SendBuffer::queue(SharedBytes bytes) {
  written_ += bytes.size();
  chunks_.push_back(std::move(bytes));
}

SendBuffer::Gathered SendBuffer::gather(std::span<ByteView> out) const {
  Gathered g;
  std::size_t idx = cursor_, off = cursor_off_;
  while (idx < chunks_.size() && g.spans < out.size()) {
    const ByteView chunk = chunks_[idx].view;
    if (off < chunk.size()) {
      out[g.spans++] = chunk.subspan(off);
      g.bytes += chunk.size() - off;
    }
    ++idx;
    off = 0;
  }
  g.fin = fin_queued_ && sent_ + g.bytes == written_;
  return g;
}

void SendBuffer::advance(std::size_t n, bool fin_offered) {
  sent_ += n;
  while (n > 0 && cursor_ < chunks_.size()) {
    const std::size_t size = chunks_[cursor_].size();
    const std::size_t step = std::min(size - cursor_off_, n);
    cursor_off_ += step;
    n -= step;
    if (cursor_off_ == size) {
      ++cursor_;
      cursor_off_ = 0;
    }
  }
  // The FIN was offered with every byte left; it went if they all did.
  if (fin_offered && sent_ == written_) fin_sent_ = true;
}

void SendBuffer::acknowledge(std::uint64_t offset, std::uint64_t len) {
  acked_ = std::max(acked_, offset + len);
  // Only chunks the cursor has passed: the one it points into still has bytes to go out.
  while (!chunks_.empty() && base_ + chunks_.front().size() <= acked_ && cursor_ > 0) {
    base_ += chunks_.front().size();
    chunks_.pop_front();
    --cursor_;
  }
}

void SendBuffer::release_chunks() {
  chunks_.clear();
  cursor_ = cursor_off_ = 0;
  base_ = written_;
}

void SendBuffer::drop_unsent() {
  release_chunks();
  sent_ = written_;
}

}  // namespace wt::quic::detail
