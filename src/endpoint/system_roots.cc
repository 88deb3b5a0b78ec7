/*
 * Finds the system's root certificates and turns them into a store in three steps: choosing the
 * sources, reading them into a LoadedRoots, and adding each certificate to a quic::RootStore. A
 * failure at one file or certificate is recorded or logged and the rest goes on, so a result may
 * be partial or empty. One Collector serves a whole load, so duplicates are dropped across files
 * and directories alike.
 */
#include "endpoint/system_roots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>

#include "base/result.h"
#include "log/log.h"
#include "pem/pem.h"

namespace wt::endpoint {
namespace {

namespace fs = std::filesystem;

// Bundle files, most common first: Debian/Ubuntu/Gentoo/Arch, Fedora/RHEL,
// RHEL 7+ extracted trust, openSUSE, OpenELEC, Alpine/FreeBSD-style.
constexpr const char* kBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/ssl/cert.pem",
};
// Directories of single certificates, for systems without a bundle.
constexpr const char* kCertDirectories[] = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
    "/system/etc/security/cacerts",
};

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Empty parts are dropped: "/a::/b:" gives "/a" and "/b", and ":" gives nothing.
std::vector<std::string> split_colons(const std::string& text) {
  std::vector<std::string> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view part = rest.substr(0, colon);
    if (!part.empty()) out.emplace_back(part);
    // Must come before the next line: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

bool is_file(const char* path) {
  // With an error_code, a path that is missing or cannot be examined gives false instead of
  // throwing.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}
bool is_directory(const char* path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The whole content of a regular file, or the system's reason why not.
// (POSIX calls: iostreams throw on some read errors, such as a directory.)
Result<std::string, std::string> read_all(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(std::string(std::strerror(errno)));
  // Closes the descriptor on every way out below, also when append throws.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  // Asks about the open descriptor, not the path, so the answer concerns the very file that is
  // read.
  if (::fstat(fd, &st) != 0) return Err(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return Err(std::string("not a regular file"));
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal arrived before any byte was read; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(std::string(std::strerror(errno)));
    // End of file. An empty file gives an empty text, not an error.
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// Collects certificates, once each.
class Collector {
 public:
  explicit Collector(LoadedRoots& out) : out_(out) {}

  void error(const std::string& path, std::string message) { out_.errors.push_back({path, std::move(message)}); }

  // The certificates of one PEM file; false when it holds none (or failed).
  bool read_file(const std::string& path) {
    auto text = read_all(path);
    if (!text) {
      error(path, std::move(text).error());
      return false;
    }
    auto sections = pem::parse_all(*text);
    // A malformed file contributes nothing, not even the well-formed certificates in it.
    if (!sections) {
      error(path, std::string(sections.error().text()) + " (line " + std::to_string(sections.error().line) + ")");
      return false;
    }
    bool any = false;
    for (auto& section : *sections) {
      if (section.label != "CERTIFICATE") continue;
      // Set before the duplicate check, so a file that only repeats known certificates still
      // counts as holding some.
      any = true;
      // insert() copies the DER and tells whether it was new; only then may the original be moved
      // into the result.
      if (seen_.insert(section.der).second) out_.certs.push_back(std::move(section.der));
    }
    return any;
  }

  void read_directory(const std::string& path) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) {
      error(path, ec.message());
      return;
    }
    std::vector<std::string> files;
    while (it != fs::directory_iterator()) {
      // Kept apart from `ec`, which steers the loop: an entry whose type cannot be read, such as a
      // dangling link, is skipped without ending the listing.
      std::error_code type_ec;
      if (it->is_regular_file(type_ec)) files.push_back(it->path().string());  // follows symbolic links
      it.increment(ec);
      if (ec) {
        error(path, ec.message());
        // A listing that breaks off still has the files found so far read below.
        break;
      }
    }
    std::sort(files.begin(), files.end());  // a stable order, whatever the file system's
    // The result is ignored because a file without certificates is no error here; read_file itself
    // records real failures.
    for (const auto& file : files) read_file(file);
  }

 private:
  LoadedRoots& out_;
  // The DER of every certificate taken so far, by content, whichever file it came from.
  std::set<Bytes> seen_;
};

}  // namespace

RootSources system_root_sources() {
  RootSources sources;
  std::string file = env("SSL_CERT_FILE");
  if (!file.empty()) sources.files.push_back(file);
  sources.directories = split_colons(env("SSL_CERT_DIR"));
  // Either variable alone rules out the usual locations, even when the path it names does not
  // exist.
  if (!sources.files.empty() || !sources.directories.empty()) return sources;

  for (const char* bundle : kBundleFiles) {
    if (is_file(bundle)) {
      sources.files.emplace_back(bundle);
      return sources;
    }
  }
  for (const char* dir : kCertDirectories) {
    if (is_directory(dir)) {
      sources.directories.emplace_back(dir);
      return sources;
    }
  }
  return sources;
}

LoadedRoots load_roots(const RootSources& sources) {
  LoadedRoots out;
  Collector collector(out);
  for (const auto& file : sources.files) {
    // read_file returns false both for a failure and for a file without certificates. An unchanged
    // error count means the latter, so a failure is not reported twice.
    std::size_t errors = out.errors.size();
    if (!collector.read_file(file) && out.errors.size() == errors) collector.error(file, "no certificates found");
  }
  for (const auto& dir : sources.directories) collector.read_directory(dir);
  return out;
}

LoadedRoots load_system_roots() { return load_roots(system_root_sources()); }

quic::RootStore build_root_store(const LoadedRoots& roots) {
  for (const auto& e : roots.errors) log::warn("failed to load root cert", log::field("err", e.text()));
  quic::RootStore store;
  for (const auto& der : roots.certs) {
    auto added = store.add_der(der);
    if (!added) log::warn("failed to add root cert", log::field("err", added.error().text()));
  }
  return store;
}

quic::RootStore system_root_store() { return build_root_store(load_system_roots()); }

}  // namespace wt::endpoint
