/*
 * Writes each connection's qlog trace to its own file while a directory is set. The directory is
 * process-wide state behind a mutex, read once when a trace is opened. From then on ngtcp2 hands
 * records to a plain callback, which passes them through the connection to its file. A file that
 * fails to open or write costs only the trace.
 */
#include "quic/qlog.h"

#include <ngtcp2/ngtcp2.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "log/log.h"
#include "quic/detail/connection_impl.h"
#include "quic/detail/qlog.h"

namespace wt::quic {

namespace {

std::mutex& directory_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<std::string>& directory_slot() {
  static std::optional<std::string> directory;
  return directory;
}

// High nibble first, so the byte 0x3f gives "3f".
std::string hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

// user_data must be the ConnectionImpl itself, since the cast is unchecked.
void qlog_write(void* user_data, std::uint32_t flags, const void* data, std::size_t len) {
  static_cast<detail::ConnectionImpl*>(user_data)->on_qlog(flags, data, len);
}

}  // namespace

void set_qlog_directory(std::optional<std::string> directory) {
  // An empty path counts as unset; otherwise traces would land in "/".
  if (directory && directory->empty()) directory.reset();
  std::lock_guard lock(directory_mutex());
  directory_slot() = std::move(directory);
}

std::optional<std::string> qlog_directory() {
  std::lock_guard lock(directory_mutex());
  // The copy is made before the lock is released.
  return directory_slot();
}

namespace detail {

std::unique_ptr<QlogFile> QlogFile::open(ByteView odcid, bool server) {
  std::optional<std::string> directory = qlog_directory();
  if (!directory) return nullptr;
  std::string path = *directory + "/" + hex(odcid) + (server ? "-server" : "-client") + ".sqlog";
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    // Saved first, as building the log fields may change errno.
    const int error = errno;
    log::warn("failed to open qlog file", log::field("path", path), log::field("err", std::strerror(error)));
    return nullptr;
  }
  // ngtcp2 writes a trace in many small records; the file's buffer gathers them.
  std::setvbuf(file.get(), nullptr, _IOFBF, 64 * 1024);
  return std::unique_ptr<QlogFile>(new QlogFile(std::move(file)));
}

void QlogFile::write(std::uint32_t flags, const void* data, std::size_t len) {
  if (!file_) return;
  // The final call may carry no data, only the flag.
  if (len > 0 && std::fwrite(data, 1, len, file_.get()) != len) {
    log::warn("failed to write qlog file", log::field("err", std::strerror(errno)));
    // Later records are then dropped at the check above.
    file_.reset();
    return;
  }
  if (flags & NGTCP2_QLOG_WRITE_FLAG_FIN) file_.reset();
}

ngtcp2_qlog_write ConnectionImpl::open_qlog(const ngtcp2_cid& odcid) {
  qlog_ = QlogFile::open(ByteView(odcid.data, odcid.datalen), server_);
  // A null callback leaves qlog off in ngtcp2.
  return qlog_ ? qlog_write : nullptr;
}

void ConnectionImpl::on_qlog(std::uint32_t flags, const void* data, std::size_t len) {
  if (qlog_) qlog_->write(flags, data, len);
}

}  // namespace detail
}  // namespace wt::quic
