#include "binding/napi_session.h"

#include "binding/classes.h"
#include "binding/method.h"
#include "binding/napi_bi_stream.h"

namespace wt::binding {

namespace {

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

asio::awaitable<Outcome> accept_uni_body(session::Session session) {
  auto accepted = co_await session.accept_uni();
  if (!accepted) co_return Err(Error::generic(accepted.error().text()));
  co_return JsValue(new_instance(std::make_unique<NapiRecvStream>(std::move(*accepted))));
}

template <class Cache>
asio::awaitable<Outcome> closed_body(session::Session session, std::shared_ptr<Cache> cache) {
  {
    auto guard = co_await cache->mutex.lock();
    if (cache->info) co_return JsValue(*cache->info);
  }
  auto op = session.closed();
  session::SessionError ended = co_await std::move(op);
  CloseInfo info = session_error_to_close_info(ended);
  {
    auto guard = co_await cache->mutex.lock();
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

CloseInfo session_error_to_close_info(const session::SessionError& error) {
  const session::WebTransportError* wt = error.webtransport();
  if (wt != nullptr && wt->kind() == session::WebTransportError::Kind::Closed) {
    return CloseInfo{wt->code(), wt->reason()};
  }
  return CloseInfo{0, error.text()};
}

asio::awaitable<Outcome> NapiSession::open_bi() { return open_bi_body(session_.clone()); }
asio::awaitable<Outcome> NapiSession::open_uni() { return open_uni_body(session_.clone()); }
asio::awaitable<Outcome> NapiSession::accept_bi() { return accept_bi_body(session_.clone()); }
asio::awaitable<Outcome> NapiSession::accept_uni() { return accept_uni_body(session_.clone()); }
asio::awaitable<Outcome> NapiSession::closed() { return closed_body(session_.clone(), cache_); }
asio::awaitable<Outcome> NapiSession::draining() { return draining_body(session_.clone()); }

NapiSession::~NapiSession() {
  if (inbox_) inbox_->close();
}

ToInbox NapiSession::recv_datagram() { return ToInbox{&inbox_, &session_}; }

Result<JsValue, Error> NapiSession::send_datagram(BufferView data) {
  // Queued at once: the session copies the bytes behind the datagram's header.
  auto sent = session_.send_datagram(data.bytes);
  if (!sent) return Err(Error::generic(sent.error().text()));
  return JsValue(Undefined{});
}

Result<JsValue, Error> NapiSession::max_datagram_size() {
  return JsValue(static_cast<std::uint32_t>(session_.max_datagram_size()));
}

Result<JsValue, Error> NapiSession::close(std::uint32_t code, std::string reason) {
  session_.close(code, as_bytes(reason));
  return JsValue(Undefined{});
}

Result<JsValue, Error> NapiSession::protocol() {
  const auto& protocol = session_.protocol();
  if (!protocol) return JsValue(Null{});
  return JsValue(*protocol);
}

ClassDefinition session_class() {
  return {NapiSession::kClass,
          {
              instance_method("acceptBi", method<&NapiSession::accept_bi>),
              instance_method("acceptUni", method<&NapiSession::accept_uni>),
              instance_method("close", method<&NapiSession::close>),
              instance_method("closed", method<&NapiSession::closed>),
              instance_method("draining", method<&NapiSession::draining>),
              instance_method("maxDatagramSize", method<&NapiSession::max_datagram_size>),
              instance_method("openBi", method<&NapiSession::open_bi>),
              instance_method("openUni", method<&NapiSession::open_uni>),
              instance_method("recvDatagram", method<&NapiSession::recv_datagram>),
              instance_method("sendDatagram", method<&NapiSession::send_datagram>),
              instance_getter("protocol", method<&NapiSession::protocol>),
          }};
}

}  // namespace wt::binding
