#include "binding/napi_request.h"

#include <string>

#include "binding/classes.h"
#include "binding/method.h"
#include "binding/queued_lock.h"
#include "binding/napi_session.h"
#include "http/status_code.h"

namespace wt::binding {

namespace {

Error consumed() { return Error::generic("request already consumed"); }

asio::awaitable<std::optional<endpoint::Request>> take(std::shared_ptr<NapiRequest::Slot> slot,
                                                       std::shared_ptr<QueuedLock> ticket) {
  auto guard = co_await ticket->acquire();
  std::optional<endpoint::Request> request;
  request.swap(slot->request);
  co_return request;
}

asio::awaitable<Outcome> url_body(std::shared_ptr<NapiRequest::Slot> slot, std::shared_ptr<QueuedLock> ticket) {
  auto guard = co_await ticket->acquire();
  if (!slot->request) co_return Err(consumed());
  co_return JsValue(slot->request->url().href());
}

asio::awaitable<Outcome> ok_body(std::shared_ptr<NapiRequest::Slot> slot, std::shared_ptr<QueuedLock> ticket) {
  auto taking = take(slot, std::move(ticket));
  auto request = co_await std::move(taking);
  if (!request) co_return Err(consumed());
  auto session = co_await std::move(*request).ok();
  if (!session) co_return Err(Error::generic(session.error().text()));
  co_return JsValue(new_instance(std::make_unique<NapiSession>(std::move(*session))));
}

asio::awaitable<Outcome> reject_body(std::shared_ptr<NapiRequest::Slot> slot, std::shared_ptr<QueuedLock> ticket,
                                     std::uint16_t status) {
  auto taking = take(slot, std::move(ticket));
  auto request = co_await std::move(taking);
  if (!request) co_return Err(consumed());
  auto code = http::StatusCode::from(status);
  if (!code) co_return Err(Error::generic("invalid status code: " + std::string(code.error().text())));
  auto rejected = co_await std::move(*request).reject(*code);
  if (!rejected) co_return Err(Error::generic(rejected.error().text()));
  co_return JsValue(Undefined{});
}

}  // namespace

asio::awaitable<Outcome> NapiRequest::url() { return url_body(slot_, QueuedLock::enqueue(slot_->mutex)); }

asio::awaitable<Outcome> NapiRequest::ok() { return ok_body(slot_, QueuedLock::enqueue(slot_->mutex)); }

asio::awaitable<Outcome> NapiRequest::reject(U16 status) { return reject_body(slot_, QueuedLock::enqueue(slot_->mutex), status.value); }

ClassDefinition request_class() {
  return {NapiRequest::kClass,
          {
              instance_method("ok", method<&NapiRequest::ok>),
              instance_method("reject", method<&NapiRequest::reject>),
              instance_getter("url", method<&NapiRequest::url>),
          }};
}

}  // namespace wt::binding
