#pragma once
// QlogFile: one connection's qlog trace, written by ngtcp2 on the connection's strand through a
// buffered file. Closed at ngtcp2's final write or with the object.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/c_handle.h"

namespace wt::quic::detail {

class QlogFile {
 public:
  // The trace of the connection whose client first sent to `odcid`, in the configured directory
  // (quic/qlog.h); none when no directory is set or the file could not be opened (logged).
  static std::unique_ptr<QlogFile> open(ByteView odcid, bool server);

  void write(std::uint32_t flags, const void* data, std::size_t len);

 private:
  static void close(std::FILE* file) noexcept { std::fclose(file); }
  using File = CHandle<std::FILE, close>;
  explicit QlogFile(File file) : file_(std::move(file)) {}

  File file_;  // null after the final write
};

}  // namespace wt::quic::detail
