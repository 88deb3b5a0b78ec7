/*
 * Derives keying material bound to one session from the TLS exporter of its connection.
 * Session::export_keying_material first has exporter_context check the arguments and encode them
 * with the session ID, then hands the bytes to export_owned, which awaits the connection. Bad
 * arguments never reach the connection, and their error arrives through the same awaitable as a
 * result would.
 */
#include "session/keying_material.h"

#include "base/kind_table.h"
#include "session/detail/session_state.h"
#include "session/session.h"

namespace wt::session {

namespace {

std::string session_text(const KeyingMaterialError& e) { return e.session()->text(); }
std::string exporter_text(const KeyingMaterialError& e) { return e.exporter()->text(); }

// One row per kind, in the order of the kind enum.
constexpr TextRow<KeyingMaterialError> kKeyingMaterialErrorRows[] = {
    {KeyingMaterialError::Kind::InvalidLabel, "keying material label must be 1 to 255 bytes"},
    {KeyingMaterialError::Kind::InvalidContext, "keying material context must be at most 255 bytes"},
    {KeyingMaterialError::Kind::InvalidLength, "keying material length must be 1 to 4096"},
    {KeyingMaterialError::Kind::Session, "", session_text},
    {KeyingMaterialError::Kind::Exporter, "", exporter_text},
};
static_assert(kinds_in_order(kKeyingMaterialErrorRows, KeyingMaterialError::Kind::Exporter));

}  // namespace

std::string KeyingMaterialError::text() const { return text_of(kKeyingMaterialErrorRows, kind_, *this); }

Result<Bytes, KeyingMaterialError> exporter_context(std::uint64_t session_id, ByteView label, ByteView context,
                                                    std::size_t length) {
  using Kind = KeyingMaterialError::Kind;
  if (label.empty() || label.size() > kMaxExporterLabel) return Err(KeyingMaterialError::of(Kind::InvalidLabel));
  if (context.size() > kMaxExporterContext) return Err(KeyingMaterialError::of(Kind::InvalidContext));
  if (length == 0 || length > kMaxKeyingMaterial) return Err(KeyingMaterialError::of(Kind::InvalidLength));
  Bytes out;
  out.reserve(8 + 1 + label.size() + 1 + context.size());
  // Most significant byte first: session ID 4 becomes seven zero bytes and then 4.
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(session_id >> shift));
  // The limit of 255 checked above keeps this cast exact; 256 would wrap to 0. The length bytes
  // also keep label "ab" with context "c" (2 a b 1 c) apart from "a" with "bc" (1 a 2 b c).
  out.push_back(static_cast<std::uint8_t>(label.size()));
  out.insert(out.end(), label.begin(), label.end());
  out.push_back(static_cast<std::uint8_t>(context.size()));
  out.insert(out.end(), context.begin(), context.end());
  return out;
}

namespace {

// Takes its arguments by value, so the coroutine frame owns the state and the context while it is
// suspended.
asio::awaitable<Result<Bytes, KeyingMaterialError>> export_owned(std::shared_ptr<detail::SessionState> s,
                                                                 Bytes context, std::size_t length) {
  const auto label = as_bytes(kExporterLabel);
  auto op = s->conn.export_keying_material(Bytes(label.begin(), label.end()), std::move(context), length);
  auto exported = co_await std::move(op);
  if (exported) co_return std::move(*exported);
  quic::KeyingMaterialError e = std::move(exported).error();
  // A lost connection is reported as the session's recorded close reason where there is one, as
  // map() decides; other exporter failures pass through unchanged.
  if (e.kind == quic::KeyingMaterialError::Kind::ConnectionLost) {
    co_return Err(KeyingMaterialError::session(
        s->close_reason->map(SessionError::from_connection(e.lost.value_or(quic::ConnectionError{})))));
  }
  co_return Err(KeyingMaterialError::exporter(std::move(e)));
}

asio::awaitable<Result<Bytes, KeyingMaterialError>> failed(KeyingMaterialError e) { co_return Err(std::move(e)); }

}  // namespace

// Not a coroutine itself: label and context are read and copied before it returns, so the caller's
// buffers need not outlive the call, even if the awaitable is awaited later.
asio::awaitable<Result<Bytes, KeyingMaterialError>> Session::export_keying_material(ByteView label, ByteView context,
                                                                                     std::size_t length) const {
  auto exporter = exporter_context(state_->session_id.value(), label, context, length);
  if (!exporter) return failed(std::move(exporter).error());
  return export_owned(state_, std::move(*exporter), length);
}

}  // namespace wt::session
