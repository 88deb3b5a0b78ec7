#pragma once
// RecvBuffer: the bytes of a stream's receive half, copied once from the packet into buffers and
// handed to reads in order, a whole buffer uncopied when it fits the read. The first buffer holds
// 64 KiB; while the reader lags (a full buffer is still unread when another is needed) each new
// one is twice as large, up to 1 MiB and to the latest read's `max`; the stream's last bytes get a
// buffer of their size. The memory it holds (the buffers' capacity) is kept in held(), and in a
// total shared with the other buffers of the connection. Not thread-safe: its connection touches
// it on its strand only (the total is an atomic, read from any thread).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/bytes.h"
#include "quic/buffer.h"

namespace wt::quic::detail {

class RecvBuffer {
 public:
  static constexpr std::size_t kFirstBuffer = 64 * 1024;
  static constexpr std::size_t kMaxBuffer = 1024 * 1024;
  // Unused room a finished stream's last buffer keeps at most (see trim_finished).
  static constexpr std::size_t kMaxFinishedSlack = 4096;

  // `held_total`, when given, follows every change of held() and must outlive the buffer.
  explicit RecvBuffer(std::atomic<std::size_t>* held_total = nullptr) : held_total_(held_total) {}
  RecvBuffer(const RecvBuffer&) = delete;
  RecvBuffer& operator=(const RecvBuffer&) = delete;

  // Appends bytes that arrived in stream order. `last`: they end the stream.
  void append(ByteView data, bool last);
  // The stream's end has arrived and no read waits: finished streams may wait long for a reader,
  // so the last buffer gives back its unused room when that is more than kMaxFinishedSlack.
  void trim_finished();
  // The `max` of the latest read: buffers grow up to it while the reader lags.
  void set_read_max(std::size_t max) { read_max_ = max; }

  // Precondition: buffered() > 0. Up to `max` bytes from the front, at their stream offset: the
  // front buffer itself when none of it was taken and it fits, else a copy of its part.
  Chunk take(std::size_t max);
  // Bytes the last take handed out that came back unread: read again first.
  void put_back(Bytes bytes);
  // Drops every buffered byte; returns how many there were.
  std::size_t discard();

  std::size_t buffered() const { return buffered_; }
  std::size_t held() const { return held_; }
  // Stream offset of the next byte a take hands out.
  std::uint64_t offset() const { return offset_; }

 private:
  void add_buffer(std::size_t capacity);
  void hold(std::size_t added, std::size_t removed);

  std::deque<Bytes> chunks_;
  std::size_t front_pos_ = 0;  // bytes of chunks_.front() already taken
  std::uint64_t offset_ = 0;
  std::size_t buffered_ = 0;
  std::size_t next_chunk_ = kFirstBuffer;  // capacity of the next buffer
  std::size_t read_max_ = 0;
  std::size_t held_ = 0;  // capacity of chunks_: the memory they take
  std::atomic<std::size_t>* held_total_;
};

}  // namespace wt::quic::detail
