/*
 * Implements the script's calls on one session as thin wrappers over session::Session. Apart from
 * the keying-material export, an asynchronous member hands a clone of the session handle to a free
 * coroutine above it, which awaits the operation and turns the result into a script value or a
 * generic error with the error's text. These coroutines touch no member of NapiSession, so a
 * pending one does not depend on the object staying alive. Synchronous members call the session
 * directly and answer at once. session_class() ties the script's names to the members.
 */
#include "binding/napi_session.h"

#include <algorithm>
#include <cstdint>

#include "binding/address.h"
#include "binding/classes.h"
#include "binding/method.h"
#include "binding/napi_bi_stream.h"
#include "binding/stats.h"

namespace wt::binding {

namespace {

// Each half becomes a native object of its own before the pair is wrapped, because NapiBiStream
// takes ownership of both through unique_ptr. The pair is taken by value so that its halves can be
// moved out.
JsValue bi_stream(std::pair<session::SendStream, session::RecvStream> pair) {
  return new_instance(std::make_unique<NapiBiStream>(std::make_unique<NapiSendStream>(std::move(pair.first)),
                                                     std::make_unique<NapiRecvStream>(std::move(pair.second))));
}

asio::awaitable<Outcome> open_bi_body(session::Session session) {
  auto opened = co_await session.open_bi();
  if (!opened) co_return Err(Error::generic(opened.error().text()));
  co_return bi_stream(std::move(*opened));
}

asio::awaitable<Outcome> accept_bi_body(session::Session session) {
  auto accepted = co_await session.accept_bi();
  if (!accepted) co_return Err(Error::generic(accepted.error().text()));
  co_return bi_stream(std::move(*accepted));
}

asio::awaitable<Outcome> open_uni_body(session::Session session) {
  auto opened = co_await session.open_uni();
  if (!opened) co_return Err(Error::generic(opened.error().text()));
  co_return JsValue(new_instance(std::make_unique<NapiSendStream>(std::move(*opened))));
}

asio::awaitable<Outcome> open_bi_now_body(session::Session session) {
  auto opened = co_await session.open_bi_now();
  if (!opened) co_return Err(Error::generic(opened.error().text()));
  // The result has two layers: an outer error rejects the promise, while a success holding an
  // empty optional means no stream can be had now and resolves to null. Hence the double
  // dereference on the stream below.
  if (!*opened) co_return JsValue(Null{});
  co_return bi_stream(std::move(**opened));
}

asio::awaitable<Outcome> open_uni_now_body(session::Session session) {
  auto opened = co_await session.open_uni_now();
  if (!opened) co_return Err(Error::generic(opened.error().text()));
  if (!*opened) co_return JsValue(Null{});
  co_return JsValue(new_instance(std::make_unique<NapiSendStream>(std::move(**opened))));
}

asio::awaitable<Outcome> accept_uni_body(session::Session session) {
  auto accepted = co_await session.accept_uni();
  if (!accepted) co_return Err(Error::generic(accepted.error().text()));
  co_return JsValue(new_instance(std::make_unique<NapiRecvStream>(std::move(*accepted))));
}

// Takes the awaitable already made by the export call, not the session, so the script's label and
// context have been handed over before this body first runs.
asio::awaitable<Outcome> keying_material_body(asio::awaitable<Result<Bytes, session::KeyingMaterialError>> exported) {
  auto bytes = co_await std::move(exported);
  if (!bytes) co_return Err(Error::generic(bytes.error().text()));
  co_return JsValue(std::move(*bytes));
}

// Answers from the cache if an earlier call has finished, and otherwise waits for the session to
// end and stores what it learned. The cache is held by shared_ptr, so storing works even after the
// NapiSession is gone. It is a template because the Cache type is private to NapiSession and can
// be deduced here but not named.
template <class Cache>
asio::awaitable<Outcome> closed_body(session::Session session, std::shared_ptr<Cache> cache) {
  {
    // The scope ends the guard before the long wait below. Several calls may therefore find the
    // cache empty and wait side by side, each storing its own result; holding the lock across the
    // wait would make the later ones queue on the mutex instead.
    auto guard = co_await cache->mutex.lock();
    if (cache->info) co_return JsValue(*cache->info);
  }
  auto op = session.closed();
  session::SessionError ended = co_await std::move(op);
  CloseInfo info = session_error_to_close_info(ended);
  // The conversion leaves this field alone, so it must be filled in before the info is cached, or
  // later calls would answer without it.
  info.how = session::close_origin_text(session.close_origin());
  {
    auto guard = co_await cache->mutex.lock();
    // Copied here, since the local value is still needed for this call's own answer.
    cache->info = info;
  }
  co_return JsValue(std::move(info));
}

asio::awaitable<Outcome> draining_body(session::Session session) {
  auto wait = session.draining();
  const bool asked = co_await std::move(wait);
  co_return JsValue(asked);
}

}  // namespace

// For example, a WebTransport close with code 7 and reason "bye" gives {7, "bye"}. Code 0 alone
// does not tell a failure from a close, as a peer may also close with 0.
CloseInfo session_error_to_close_info(const session::SessionError& error) {
  const session::WebTransportError* wt = error.webtransport();
  // The pointer is null for an error that is not a WebTransport one, so it is tested first. A
  // WebTransport error of another kind falls through to the text form as well.
  if (wt != nullptr && wt->kind() == session::WebTransportError::Kind::Closed) {
    return CloseInfo{wt->code(), wt->reason()};
  }
  return CloseInfo{0, error.text()};
}

// These members are plain functions, not coroutines: the clone is taken during the call itself,
// and the returned awaitable no longer uses this object.
asio::awaitable<Outcome> NapiSession::open_bi() { return open_bi_body(session_.clone()); }
asio::awaitable<Outcome> NapiSession::open_uni() { return open_uni_body(session_.clone()); }
asio::awaitable<Outcome> NapiSession::open_bi_now() { return open_bi_now_body(session_.clone()); }
asio::awaitable<Outcome> NapiSession::open_uni_now() { return open_uni_now_body(session_.clone()); }
asio::awaitable<Outcome> NapiSession::accept_bi() { return accept_bi_body(session_.clone()); }
asio::awaitable<Outcome> NapiSession::accept_uni() { return accept_uni_body(session_.clone()); }
asio::awaitable<Outcome> NapiSession::closed() { return closed_body(session_.clone(), cache_); }
asio::awaitable<Outcome> NapiSession::draining() { return draining_body(session_.clone()); }

NapiSession::~NapiSession() {
  // The pointer stays null if no datagram was ever asked for. The inbox is shared, so dropping
  // this reference alone need not end it; it is closed explicitly.
  if (inbox_) inbox_->close();
}

// Passes the address of the pointer, not its value, so that the inbox can be created and stored
// here on the first call. Both addresses point into this object and are valid only while it lives.
ToInbox NapiSession::recv_datagram() { return ToInbox{&inbox_, &session_}; }

Result<JsValue, Error> NapiSession::send_datagram(BufferView data) {
  // Queued at once: the session copies the bytes behind the datagram's header.
  auto sent = session_.send_datagram(data.bytes);
  if (!sent) return Err(Error::generic(sent.error().text()));
  return JsValue(Undefined{});
}

Result<JsValue, Error> NapiSession::max_datagram_size() {
  // Saturated, not wrapped (a QUIC datagram never comes near 2^32 bytes anyway).
  const std::size_t size = session_.max_datagram_size();
  // A size of 1200 passes unchanged, while 2^32 + 5 would give 4294967295 rather than wrapping to
  // 5.
  return JsValue(static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX)));
}

Result<JsValue, Error> NapiSession::close(ErrorCode code, std::string reason) {
  session_.close(code.value, as_bytes(reason));
  return JsValue(Undefined{});
}

Result<JsValue, Error> NapiSession::terminate(ErrorCode code) {
  session_.terminate(code.value);
  return JsValue(Undefined{});
}

Result<JsValue, Error> NapiSession::response_headers() {
  FieldList fields;
  // Lines keep the order in which the session yields them, and a name that occurs twice gives two
  // lines.
  for (const auto& [name, value] : session_.response_fields()) fields.lines.emplace_back(name, value);
  return JsValue(std::move(fields));
}

Result<JsValue, Error> NapiSession::local_address() { return JsValue(address_info(session_.local_address())); }

Result<JsValue, Error> NapiSession::remote_address() { return JsValue(address_info(session_.remote_address())); }

Result<JsValue, Error> NapiSession::protocol() {
  const auto& protocol = session_.protocol();
  if (!protocol) return JsValue(Null{});
  return JsValue(*protocol);
}

Result<JsValue, Error> NapiSession::stats() { return JsValue(connection_stats(session_.stats())); }

asio::awaitable<Outcome> NapiSession::export_keying_material(BufferView label, BufferView context,
                                                             std::uint32_t length) {
  // The label and context are copied into the exporter's context here, while the call's Buffers
  // are read in place.
  return keying_material_body(session_.export_keying_material(label.bytes, context.bytes, length));
}

// The strings are the script's interface and must stay stable, while the C++ names may change.
// Getters are read as properties; stats is a method, so the script has to call it.
ClassDefinition session_class() {
  return {NapiSession::kClass,
          {
              instance_method("acceptBi", method<&NapiSession::accept_bi>),
              instance_method("acceptUni", method<&NapiSession::accept_uni>),
              instance_method("close", method<&NapiSession::close>),
              instance_method("closed", method<&NapiSession::closed>),
              instance_method("exportKeyingMaterial", method<&NapiSession::export_keying_material>),
              instance_method("draining", method<&NapiSession::draining>),
              instance_method("maxDatagramSize", method<&NapiSession::max_datagram_size>),
              instance_method("openBi", method<&NapiSession::open_bi>),
              instance_method("openBiNow", method<&NapiSession::open_bi_now>),
              instance_method("openUni", method<&NapiSession::open_uni>),
              instance_method("openUniNow", method<&NapiSession::open_uni_now>),
              instance_method("recvDatagram", method<&NapiSession::recv_datagram>),
              instance_method("sendDatagram", method<&NapiSession::send_datagram>),
              instance_method("terminate", method<&NapiSession::terminate>),
              instance_getter("localAddress", method<&NapiSession::local_address>),
              instance_method("stats", method<&NapiSession::stats>),
              instance_getter("protocol", method<&NapiSession::protocol>),
              instance_getter("remoteAddress", method<&NapiSession::remote_address>),
              instance_getter("responseHeaders", method<&NapiSession::response_headers>),
          }};
}

}  // namespace wt::binding
