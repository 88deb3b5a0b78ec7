#pragma once
// NapiClient: a WebTransport client with one certificate policy and its own QUIC endpoint. The client
// is only read, so concurrent connect() bodies share it without a lock.
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "binding/buffer_view.h"
#include "binding/class_id.h"
#include "binding/convert.h"
#include "binding/js_value.h"
#include "binding/liveness_options.h"
#include "endpoint/client.h"

namespace wt::binding {

class NapiClient : public Native {
 public:
  static constexpr ClassId kClass = ClassId::Client;

  explicit NapiClient(endpoint::Client client) : client_(std::move(client)) {}

  // Static factories; each builds a fresh client and endpoint inside the runtime's context.
  // `options` (NapiLivenessOptions) sets the idle timeout, keep-alive and handshake timeout.
  static Result<JsValue, Error> disable_verify(std::optional<LivenessOptions> options);
  static Result<JsValue, Error> with_system_roots(std::optional<LivenessOptions> options);
  static Result<JsValue, Error> with_certificate_hashes(std::vector<BufferView> hashes,
                                                        std::optional<LivenessOptions> options);

  // Promise of a NapiSession.
  asio::awaitable<Outcome> connect(std::string url, std::optional<ConnectOptions> options);
  // Where connect() runs: the worker of the client's socket reader, where a connection made while
  // no other of this client lives runs too (see QuicEndpoint::place_connection).
  runtime::Executor home_executor() const { return client_.endpoint().executor(); }

 private:
  endpoint::Client client_;
};

}  // namespace wt::binding
