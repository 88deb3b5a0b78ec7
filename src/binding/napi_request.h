#pragma once
// NapiRequest: one incoming session request, answered once by ok() or reject(). The request sits in a
// slot behind an asynchronous mutex held only while it is read or taken out. What the request says
// (its field lines, origin, authority, path, offered protocols) is copied out when the object is
// made, so the synchronous getters read it without the mutex, before and after the answer.
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "binding/class_id.h"
#include "binding/convert.h"
#include "binding/header_fields.h"
#include "binding/js_value.h"
#include "binding/ok_options.h"
#include "endpoint/server.h"
#include "runtime/async_mutex.h"

namespace wt::binding {

class NapiRequest : public Native {
 public:
  static constexpr ClassId kClass = ClassId::Request;

  explicit NapiRequest(endpoint::Request request);

  // Promise of the URL; rejects "request already consumed" once answered.
  asio::awaitable<Outcome> url();
  // Synchronous, plain values, also after the answer.
  Result<JsValue, Error> headers();
  Result<JsValue, Error> origin();
  Result<JsValue, Error> authority();
  Result<JsValue, Error> path();
  Result<JsValue, Error> protocols();
  // A protocol the client did not offer rejects and leaves the request unanswered.
  asio::awaitable<Outcome> ok(std::optional<OkOptions> options);
  // A 2xx status rejects and leaves the request unanswered.
  asio::awaitable<Outcome> reject(U16 status, std::optional<ResponseFields> headers);
  // Where the members' bodies run: the request's connection's strand.
  runtime::Executor home_executor() const { return home_; }

  struct Slot {
    explicit Slot(endpoint::Request r) : request(std::move(r)) {}
    runtime::AsyncMutex mutex;
    std::optional<endpoint::Request> request;  // guarded by mutex; empty once consumed
  };

  // What the request says, fixed when it arrived.
  struct Said {
    FieldList fields;                     // every field line, in wire order
    std::optional<std::string> origin;    // the "origin" field
    std::string authority, path;          // ":authority", ":path"
    StringList protocols;                 // offered, in preference order
  };

 private:
  std::shared_ptr<Slot> slot_;
  std::shared_ptr<const Said> said_;
  runtime::Executor home_;
};

}  // namespace wt::binding
