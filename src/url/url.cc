/*
 * Builds a Url from text and answers its getters. Parsing produces a record, which is serialized
 * once and stored beside that text; the getters here then derive their strings from the record on
 * each call.
 */
#include "url/url.h"

#include <limits>

#include "url/parser.h"
#include "url/scheme.h"
#include "url/serializer.h"

namespace wt::url {

Result<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
  auto record = parse_url_record(input, base ? &base->record_ : nullptr);
  if (!record) return Err(record.error());
  std::string href = serialize_url(*record);
  // Offsets into a URL are 32-bit for its users; percent-encoding can triple
  // the input.
  if (href.size() > std::numeric_limits<std::uint32_t>::max()) return Err(ParseError{ParseError::Kind::Overflow});
  // The record is moved only now, after serialization has read it.
  return Url(std::move(*record), std::move(href));
}

std::string Url::protocol() const { return record_.scheme + ":"; }

std::string Url::host() const {
  if (!record_.host) return {};
  std::string out = record_.host->serialize();
  if (record_.port) out += ":" + std::to_string(*record_.port);
  return out;
}

std::string Url::hostname() const { return record_.host ? record_.host->serialize() : std::string(); }

std::string Url::port() const { return record_.port ? std::to_string(*record_.port) : std::string(); }

std::string Url::pathname() const { return serialize_path(record_); }

std::string Url::search() const {
  // A missing and an empty query both give "", although the serialized URL keeps the lone '?'.
  // hash() treats the fragment the same way.
  if (!record_.query || record_.query->empty()) return {};
  return "?" + *record_.query;
}

std::string Url::hash() const {
  if (!record_.fragment || record_.fragment->empty()) return {};
  return "#" + *record_.fragment;
}

std::string Url::origin() const { return serialize_origin(record_); }

std::string Url::authority() const { return serialize_authority(record_); }

std::optional<std::uint32_t> Url::ipv4_address() const noexcept {
  // The kind is checked before the optional host is dereferenced.
  if (host_kind() != HostKind::Ipv4) return std::nullopt;
  return record_.host->ipv4;
}

std::optional<Ipv6Address> Url::ipv6_address() const noexcept {
  if (host_kind() != HostKind::Ipv6) return std::nullopt;
  return record_.host->ipv6;
}

// Depends on the scheme alone: an https URL with port 8443 still gives 443.
std::optional<std::uint16_t> Url::known_default_port() const noexcept { return default_port(record_.scheme); }

}  // namespace wt::url
