#include "endpoint/error.h"

#include "base/kind_table.h"

namespace wt::endpoint {

namespace {

// What a carried error shows after its kind's fixed text.
struct CarriedText {
  std::string operator()(const detail::UnexpectedEnd&) const { return {}; }
  std::string operator()(const detail::InvalidDnsName& dns) const {
    if (dns.why.empty()) return dns.name;
    return dns.name + (dns.name.empty() ? "(" : " (") + dns.why + ")";
  }
  template <class E>
  std::string operator()(const E& e) const {
    return e.text();  // a TlsError's is "GnuTLS error: ..."
  }
};

// A kind's fixed text, and whether the carried error's text follows it: the server's texts hide
// what they carry, but for an I/O or a TLS failure. One row per kind, in the order of the kind enum.
template <class Kind>
struct Row {
  Kind kind;
  std::string_view text;
  bool shows_carried = true;
};

constexpr Row<ClientError::Kind> kClientErrorRows[] = {
    {ClientError::Kind::UnexpectedEnd, "unexpected end of stream"},
    {ClientError::Kind::Connection, "connection error: "},
    {ClientError::Kind::Write, "failed to write: "},
    {ClientError::Kind::Read, "failed to read: "},
    {ClientError::Kind::Settings, "failed to exchange h3 settings: "},
    {ClientError::Kind::Connect, "failed to exchange h3 connect: "},
    {ClientError::Kind::Quic, "quic error: "},
    {ClientError::Kind::InvalidDnsName, "invalid DNS name: "},
    {ClientError::Kind::Tls, ""},
};
static_assert(kinds_in_order(kClientErrorRows, ClientError::Kind::Tls));

constexpr Row<ServerError::Kind> kServerErrorRows[] = {
    {ServerError::Kind::UnexpectedEnd, "unexpected end of stream"},
    {ServerError::Kind::Connection, "connection error", false},
    {ServerError::Kind::Write, "failed to write", false},
    {ServerError::Kind::Read, "failed to read", false},
    {ServerError::Kind::Settings, "failed to exchange h3 settings", false},
    {ServerError::Kind::Connect, "failed to exchange h3 connect", false},
    {ServerError::Kind::Io, "io error: "},
    {ServerError::Kind::Tls, ""},
};
static_assert(kinds_in_order(kServerErrorRows, ServerError::Kind::Tls));

template <class Kind, std::size_t N, class Payload>
std::string text_of_row(const Row<Kind> (&rows)[N], Kind kind, const Payload& payload) {
  const auto& row = row_of(rows, kind);
  std::string out(row.text);
  if (row.shows_carried) out += std::visit(CarriedText{}, payload);
  return out;
}

}  // namespace

std::string ClientError::text() const { return text_of_row(kClientErrorRows, kind(), payload_); }
std::string ServerError::text() const { return text_of_row(kServerErrorRows, kind(), payload_); }

}  // namespace wt::endpoint
