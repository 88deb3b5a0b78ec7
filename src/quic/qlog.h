#pragma once
// Where connections write their qlog traces (draft-ietf-quic-qlog-main-schema, JSON-SEQ form as
// ngtcp2 writes it): one file per connection, "<ODCID in hex>-<client|server>.sqlog", named by
// the Destination Connection ID of the client's first Initial packet, so that both ends of a
// connection name their traces alike. Unset by default: then nothing is written. A file that
// cannot be opened is logged (warn, "failed to open qlog file") and the connection runs without.
//
// Any thread; a change applies to connections set up afterwards.
#include <optional>
#include <string>

namespace wt::quic {

void set_qlog_directory(std::optional<std::string> directory);
std::optional<std::string> qlog_directory();

}  // namespace wt::quic
