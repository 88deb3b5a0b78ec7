#pragma once
// NapiRequest: one incoming session request, answered once by ok() or reject(). The request sits in a
// slot behind an asynchronous mutex held only while it is read or taken out.
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "binding/class_id.h"
#include "binding/convert.h"
#include "binding/js_value.h"
#include "endpoint/server.h"
#include "runtime/async_mutex.h"

namespace wt::binding {

class NapiRequest : public Native {
 public:
  static constexpr ClassId kClass = ClassId::Request;

  explicit NapiRequest(endpoint::Request request) : slot_(std::make_shared<Slot>(std::move(request))) {}

  asio::awaitable<Outcome> url();
  asio::awaitable<Outcome> ok();
  asio::awaitable<Outcome> reject(U16 status);

  struct Slot {
    explicit Slot(endpoint::Request r) : request(std::move(r)) {}
    runtime::AsyncMutex mutex;
    std::optional<endpoint::Request> request;  // guarded by mutex; empty once consumed
  };

 private:
  std::shared_ptr<Slot> slot_;
};

}  // namespace wt::binding
