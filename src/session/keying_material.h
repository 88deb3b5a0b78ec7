#pragma once
// Keying material exported for one session (draft-ietf-webtrans-http3, "Use of Keying Material
// Exporters"): the TLS exporter (RFC 8446 section 7.5) of the session's connection, with the label
// "EXPORTER-WebTransport" and, as its context, the WebTransport Exporter Context:
//
//   WebTransport Exporter Context {
//     WebTransport Session ID (64),
//     WebTransport Application-Supplied Exporter Label Length (8),
//     WebTransport Application-Supplied Exporter Label (8..),
//     WebTransport Application-Supplied Exporter Context Length (8),
//     WebTransport Application-Supplied Exporter Context (..)
//   }
//
// so that two sessions, and two labels or contexts of one session, never share material.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "quic/error.h"
#include "session/error.h"

namespace wt::session {

// The TLS exporter label of every WebTransport session.
inline constexpr std::string_view kExporterLabel = "EXPORTER-WebTransport";
// The application's label is 1 to 255 bytes and its context at most 255 (one length byte each;
// the label field is at least one byte long).
inline constexpr std::size_t kMaxExporterLabel = 255;
inline constexpr std::size_t kMaxExporterContext = 255;
// The most bytes one export yields (the W3C API asks for at least 4096; every TLS 1.3 hash
// expands to more).
inline constexpr std::size_t kMaxKeyingMaterial = 4096;

class KeyingMaterialError {
 public:
  enum class Kind { InvalidLabel, InvalidContext, InvalidLength, Session, Exporter };

  static KeyingMaterialError of(Kind kind) { return KeyingMaterialError(kind, std::monostate{}); }
  static KeyingMaterialError session(SessionError e) { return KeyingMaterialError(Kind::Session, std::move(e)); }
  static KeyingMaterialError exporter(quic::KeyingMaterialError e) {
    return KeyingMaterialError(Kind::Exporter, std::move(e));
  }

  Kind kind() const noexcept { return kind_; }
  // Session / Exporter: the failure, or null for the other kinds.
  const SessionError* session() const noexcept { return std::get_if<SessionError>(&cause_); }
  const quic::KeyingMaterialError* exporter() const noexcept { return std::get_if<quic::KeyingMaterialError>(&cause_); }
  // "keying material label must be 1 to 255 bytes", "keying material context must be at most 255
  // bytes", "keying material length must be 1 to 4096", the session error's text, or the
  // exporter's ("TLS exporter failed: ...").
  std::string text() const;

 private:
  KeyingMaterialError(Kind kind, std::variant<std::monostate, SessionError, quic::KeyingMaterialError> cause)
      : kind_(kind), cause_(std::move(cause)) {}
  Kind kind_;
  std::variant<std::monostate, SessionError, quic::KeyingMaterialError> cause_;
};

// The WebTransport Exporter Context of session `session_id`, after checking the label, context and
// length against the limits above.
Result<Bytes, KeyingMaterialError> exporter_context(std::uint64_t session_id, ByteView label, ByteView context,
                                                    std::size_t length);

}  // namespace wt::session
