#pragma once
// The operating system's trusted root certificates.
//
//   quic::RootStore roots = system_root_store();   // logs what it could not use
//
// Where they come from: when SSL_CERT_FILE is set (one file of PEM
// certificates), or SSL_CERT_DIR names at least one directory (a colon-
// separated list), exactly those; otherwise the first bundle file that exists
// among the usual locations of Debian, Red Hat, SUSE, Alpine and others, or,
// when there is none, the first of the usual directories that exists.
//
// Blocking file I/O: call it where blocking is allowed (the client builder runs
// it once on the JavaScript thread).
#include <string>
#include <vector>

#include "base/bytes.h"
#include "quic/tls_config.h"

namespace wt::endpoint {

// One root certificate, or one file, that could not be loaded.
struct RootLoadError {
  std::string path;     // the file or directory concerned
  std::string message;  // what went wrong

  std::string text() const { return path + ": " + message; }
  friend bool operator==(const RootLoadError&, const RootLoadError&) = default;
};
inline std::string to_string(const RootLoadError& e) { return e.text(); }

struct LoadedRoots {
  std::vector<Bytes> certs;  // DER, each distinct certificate once, in the order found
  std::vector<RootLoadError> errors;
};

// Where certificates are read from.
struct RootSources {
  std::vector<std::string> files;        // PEM bundles; each must hold at least one certificate
  std::vector<std::string> directories;  // every regular file in them (symbolic links followed)
};

// The sources the environment asks for (SSL_CERT_FILE, SSL_CERT_DIR), else the
// usual locations that exist on this system. Empty variables count as unset.
RootSources system_root_sources();

// Reads the certificates of `sources`. In a directory, files without any PEM
// certificate are skipped quietly; unreadable or malformed files are errors.
LoadedRoots load_roots(const RootSources& sources);

// load_roots(system_root_sources()).
LoadedRoots load_system_roots();

// A store of `roots`: logs each load error at warn level as "failed to load
// root cert", and each certificate the store refuses as "failed to add root
// cert", both with the field `err`, and goes on.
quic::RootStore build_root_store(const LoadedRoots& roots);

// build_root_store(load_system_roots()). An empty or unreadable system store is
// not an error: the store is empty and every certificate check fails.
quic::RootStore system_root_store();

}  // namespace wt::endpoint
