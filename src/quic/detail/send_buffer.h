#pragma once
// SendBuffer: the bytes queued on a stream's send half, never copied, from the first byte not yet
// acknowledged to the last one written, with the position up to which they went out and the
// stream's end (FIN). Offsets are stream offsets: acked <= sent <= written. Not thread-safe: its
// connection touches it on its strand only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

#include "base/bytes.h"
#include "quic/buffer.h"

namespace wt::quic::detail {

class SendBuffer {
 public:
  // What gather() offered from `sent`: `spans` views of `bytes` in all, and whether they reach the
  // end of a finished stream (its FIN may go with them).
  struct Gathered {
    std::size_t spans = 0;
    std::size_t bytes = 0;
    bool fin = false;
  };

  // Queues `bytes` after everything written so far; they are held, not copied, until acknowledged.
  void queue(SharedBytes bytes);
  // The stream ends after the bytes queued so far.
  void queue_fin() { fin_queued_ = true; }

  // Views of the unsent bytes, from `sent` on, one per chunk, as many as `out` holds.
  Gathered gather(std::span<ByteView> out) const;
  // `n` bytes from `sent` on went out; with `fin_offered` (gather's `fin`) the FIN went with them
  // when they were all the bytes left.
  void advance(std::size_t n, bool fin_offered);
  // The peer acknowledged [offset, offset + len); chunks wholly below the acknowledged offset that
  // went out are let go.
  void acknowledge(std::uint64_t offset, std::uint64_t len);

  // The stream is closed: every chunk is let go (none is sent or acknowledged again); the offsets
  // stay.
  void release_chunks();
  // The connection ended: every chunk is let go, and what was queued counts as gone out.
  void drop_unsent();

  std::uint64_t written() const { return written_; }
  std::uint64_t sent() const { return sent_; }
  std::uint64_t acked() const { return acked_; }
  bool fin_queued() const { return fin_queued_; }
  bool fin_sent() const { return fin_sent_; }
  bool has_unsent() const { return sent_ < written_ || (fin_queued_ && !fin_sent_); }
  bool fully_acked() const { return acked_ >= written_; }
  // Chunks held (acknowledged chunks go once they have gone out).
  std::size_t chunks_held() const { return chunks_.size(); }

 private:
  std::deque<SharedBytes> chunks_;  // unacknowledged bytes, in stream order
  std::uint64_t base_ = 0;          // stream offset where chunks_.front() starts
  std::uint64_t acked_ = 0;         // everything below is acknowledged
  std::uint64_t written_ = 0;       // end offset of everything queued
  std::uint64_t sent_ = 0;          // everything below went out
  std::size_t cursor_ = 0;          // chunk holding offset `sent_`
  std::size_t cursor_off_ = 0;      // position of `sent_` in that chunk
  bool fin_queued_ = false, fin_sent_ = false;
};

}  // namespace wt::quic::detail
