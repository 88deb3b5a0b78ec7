/*
 * Lets a script inspect an incoming session request and answer it. The constructor copies the
 * plain facts into an immutable record for the synchronous getters, then moves the request itself
 * into a shared slot. The asynchronous members take a lock ticket at the call and pass it with the
 * slot to a coroutine, which waits its turn before touching the request. An answer first empties
 * the slot under the lock and then talks to the peer without it, so later calls find the slot
 * empty and fail at once instead of waiting for the network.
 */
#include "binding/napi_request.h"

#include <algorithm>
#include <string>

#include "binding/classes.h"
#include "binding/method.h"
#include "binding/queued_lock.h"
#include "binding/napi_session.h"
#include "http/status_code.h"

namespace wt::binding {

namespace {

Error consumed() { return Error::generic("request already consumed"); }

// A field that is missing leaves `authority` or `path` as an empty string, while a missing origin
// stays an empty optional. If a pseudo-header appeared twice, the last value would win, though
// `fields` keeps both lines.
std::shared_ptr<const NapiRequest::Said> said_by(const codec::ConnectRequest& request) {
  auto said = std::make_shared<NapiRequest::Said>();
  for (const auto& [name, value] : request.fields) {
    said->fields.lines.emplace_back(name, value);
    if (name == ":authority") said->authority = value;
    if (name == ":path") said->path = value;
  }
  if (const http::HeaderValue* origin = request.headers.get("origin")) said->origin = std::string(origin->text());
  said->protocols = request.protocols;
  return said;
}

// "protocol \"x\" was not offered by the client (offered: \"a\", \"b\")".
Error not_offered(const std::string& protocol, const std::vector<std::string>& offered) {
  std::string list;
  for (const std::string& p : offered) list += (list.empty() ? "\"" : ", \"") + p + "\"";
  return Error::generic("protocol \"" + protocol + "\" was not offered by the client (offered: " +
                        (list.empty() ? std::string("none") : list) + ")");
}

// Swapping with an empty optional is what marks the request consumed. Moving from `slot->request`
// would leave the optional engaged, and the next caller would take a moved-from request. The
// result is empty when someone else was first.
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

// The inner block ends the lock before the answer is sent. `offered` refers into the slot's
// request, so it is used only ahead of the swap.
asio::awaitable<Outcome> ok_body(std::shared_ptr<NapiRequest::Slot> slot, std::shared_ptr<QueuedLock> ticket,
                                 OkOptions options) {
  std::optional<endpoint::Request> request;
  {
    auto guard = co_await ticket->acquire();
    if (!slot->request) co_return Err(consumed());
    // Checked before the request is taken: a script can still answer it.
    const auto& offered = slot->request->request().protocols;
    // Choosing no protocol skips this check. With "a" and "b" offered, "c" is refused here and the
    // request stays in the slot for another ok() or reject().
    if (options.protocol && std::find(offered.begin(), offered.end(), *options.protocol) == offered.end()) {
      co_return Err(not_offered(*options.protocol, offered));
    }
    request.swap(slot->request);
  }
  codec::ConnectResponse response{*http::StatusCode::from(options.status), std::move(options.protocol),
                                  std::move(options.headers)};
  // The request has left the slot by now and is not put back on failure, so a further ok() or
  // reject() reports it as consumed.
  auto session = co_await std::move(*request).ok(std::move(response));
  if (!session) co_return Err(Error::generic(session.error().text()));
  co_return JsValue(new_instance(std::make_unique<NapiSession>(std::move(*session))));
}

asio::awaitable<Outcome> reject_body(std::shared_ptr<NapiRequest::Slot> slot, std::shared_ptr<QueuedLock> ticket,
                                     std::uint16_t status, http::HeaderMap headers) {
  // Even a refused status waits for the lock, so that an answered request is reported as consumed
  // rather than as a wrong status: reject(204) gives the "use ok()" error only while the request
  // is still there.
  if (status >= 200 && status <= 299) {
    // A 2xx would establish the session at the client; the request stays unanswered.
    auto guard = co_await ticket->acquire();
    if (!slot->request) co_return Err(consumed());
    co_return Err(Error::generic("reject() takes a status outside 200 to 299, not " + std::to_string(status) +
                                 "; use ok() to accept"));
  }
  auto taking = take(slot, std::move(ticket));
  auto request = co_await std::move(taking);
  if (!request) co_return Err(consumed());
  auto code = http::StatusCode::from(status);
  if (!code) co_return Err(Error::generic("invalid status code: " + std::string(code.error().text())));
  codec::ConnectResponse response{*code, std::nullopt, std::move(headers)};
  auto rejected = co_await std::move(*request).reject(std::move(response));
  if (!rejected) co_return Err(Error::generic(rejected.error().text()));
  co_return JsValue(Undefined{});
}

}  // namespace

// `said_` and `home_` read the request before the body moves it into the slot. `slot_` is declared
// first in the class, so building it in the initializer list would run ahead of both and leave
// them a moved-from request.
NapiRequest::NapiRequest(endpoint::Request request)
    : said_(said_by(request.request())), home_(request.executor()) {
  slot_ = std::make_shared<Slot>(std::move(request));
}

// The ticket is made here, at the call, and not when the body starts, so tickets are issued in the
// order the script makes its calls. ok() and reject() do the same.
asio::awaitable<Outcome> NapiRequest::url() { return url_body(slot_, QueuedLock::enqueue(slot_->mutex)); }

Result<JsValue, Error> NapiRequest::headers() { return JsValue(said_->fields); }

Result<JsValue, Error> NapiRequest::origin() {
  if (!said_->origin) return JsValue(Null{});
  return JsValue(*said_->origin);
}

Result<JsValue, Error> NapiRequest::authority() { return JsValue(said_->authority); }

Result<JsValue, Error> NapiRequest::path() { return JsValue(said_->path); }

Result<JsValue, Error> NapiRequest::protocols() { return JsValue(said_->protocols); }

asio::awaitable<Outcome> NapiRequest::ok(std::optional<OkOptions> options) {
  return ok_body(slot_, QueuedLock::enqueue(slot_->mutex), options ? std::move(*options) : OkOptions{});
}

asio::awaitable<Outcome> NapiRequest::reject(U16 status, std::optional<ResponseFields> headers) {
  return reject_body(slot_, QueuedLock::enqueue(slot_->mutex), status.value,
                     headers ? std::move(headers->map) : http::HeaderMap{});
}

// `url` is registered as a getter although it returns a promise: a script reads the property and
// awaits its value. The other getters give plain values.
ClassDefinition request_class() {
  return {NapiRequest::kClass,
          {
              instance_method("ok", method<&NapiRequest::ok>),
              instance_method("reject", method<&NapiRequest::reject>),
              instance_getter("authority", method<&NapiRequest::authority>),
              instance_getter("headers", method<&NapiRequest::headers>),
              instance_getter("origin", method<&NapiRequest::origin>),
              instance_getter("path", method<&NapiRequest::path>),
              instance_getter("protocols", method<&NapiRequest::protocols>),
              instance_getter("url", method<&NapiRequest::url>),
          }};
}

}  // namespace wt::binding
