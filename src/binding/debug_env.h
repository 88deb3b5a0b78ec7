#pragma once
// The environment variables the module reads, once, at its first registration in the process:
//   WEBTRANSPORT_LOG=level  the module's log events at that level and above go to standard error
//                           (trace, debug, info, warn, error; anything else is reported there);
//   QLOGDIR=directory       every connection writes a qlog trace into the directory (quic/qlog.h).
// SSLKEYLOGFILE is GnuTLS's own: GnuTLS reads it when it is loaded and appends the TLS secrets of
// every connection to that file (NSS key log format), for tools such as Wireshark.
namespace wt::binding {

void read_debug_environment();

}  // namespace wt::binding
