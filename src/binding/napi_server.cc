/*
 * Runs a WebTransport server for scripts: it binds from PEM input, hands out incoming requests,
 * closes and shuts down. An accept holds the slot's mutex for its whole wait, so accepts run one
 * at a time and the server object cannot be destroyed beneath one. Closing therefore sets a flag
 * and either drops the server itself, when the mutex is free, or wakes the waiting accept to do
 * it. Shutdown closes first, then ends the sessions and waits for the socket, which it reaches
 * through the slot and not through the dropped server.
 */
#include "binding/napi_server.h"

#include <tuple>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <asio/ip/udp.hpp>

#include "binding/address.h"
#include "binding/classes.h"
#include "binding/env_state.h"
#include "binding/method.h"
#include "binding/queued_lock.h"
#include "binding/napi_request.h"
#include "binding/pem_messages.h"
#include "http/socket_address.h"
#include "pem/pem.h"

namespace wt::binding {

namespace {

// The match is exact, so a section labelled "ENCRYPTED PRIVATE KEY" does not count as a key.
bool is_private_key_label(const std::string& label) {
  return label == "PRIVATE KEY" || label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY";
}

asio::ip::udp::endpoint to_endpoint(const http::SocketAddress& address) {
  if (address.is_v4()) return {asio::ip::address_v4(address.v4_address()), address.port()};
  return {asio::ip::address_v6(address.address()), address.port()};
}

// Resolves to null once the server is closed, and each accept still queued then gets null in turn.
// The guard lives to the end of the body, past the race that uses `slot->server`.
asio::awaitable<Outcome> accept_body(std::shared_ptr<NapiServer::Slot> slot, std::shared_ptr<QueuedLock> ticket) {
  using namespace asio::experimental::awaitable_operators;
  auto guard = co_await ticket->acquire();
  // Enrolled before the check, so a close() after it is not missed.
  auto close_ticket = slot->close_signal.enroll();
  // A close() that came before the enrolment is seen here through the flag; one that comes after
  // it wakes the ticket. Checking first and enrolling second would leave a gap between the two.
  if (slot->closed.load() || !slot->server) {
    slot->server.reset();
    co_return JsValue(Null{});
  }
  // The race runs on a strand of its own: the awaitable operators' cancellation of the loser must
  // not run on another worker while the winner completes. The close wait completes with an error
  // value when it loses, instead of throwing inside the race.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto op = asio::co_spawn(
      strand,
      [slot, close_ticket]() -> asio::awaitable<std::variant<std::optional<endpoint::Request>, std::tuple<std::error_code>>> {
        co_return co_await (slot->server->accept() ||
                            slot->close_signal.async_wait(close_ticket, asio::experimental::as_tuple(asio::use_awaitable)));
      },
      asio::use_awaitable);
  auto next = co_await std::move(op);
  // Index 1 means the close signal won. The flag is read again because a request may win the race
  // just as close() runs; that request is then dropped and the script gets null. The optional is
  // looked at last, when index 0 is certain.
  if (next.index() == 1 || slot->closed.load() || !std::get<0>(next)) {
    slot->server.reset();  // closed, or the endpoint accepts no more connections
    co_return JsValue(Null{});
  }
  co_return JsValue(new_instance(std::make_unique<NapiRequest>(std::move(*std::get<0>(next)))));
}

// The sessions end first, with the caller's grace period, code and reason; the promise resolves
// only after the endpoint also reports its socket closed.
asio::awaitable<Outcome> shutdown_body(std::shared_ptr<NapiServer::Slot> slot, ShutdownOptions options) {
  auto shutdown = slot->sessions->shutdown(options.grace, options.code, std::move(options.reason));
  co_await std::move(shutdown);
  auto released = slot->endpoint.socket_closed();
  co_await std::move(released);
  co_return JsValue(Undefined{});
}

}  // namespace

// Input is checked in a fixed order, and the first problem is the one reported: certificate PEM,
// key PEM, missing key, address, missing certificate. Nothing is bound until all of them pass.
Result<JsValue, Error> NapiServer::bind(std::string address, BufferView certificate, BufferView key,
                                        std::optional<LivenessOptions> options) {
  auto cert_sections = pem::parse_all(certificate.bytes);
  if (!cert_sections) {
    return Err(Error::generic("invalid certificate PEM: " + std::string(cert_sections.error().text())));
  }
  std::vector<Bytes> chain;
  // Certificates keep their order in the PEM text, and sections with other labels are skipped, so
  // a file that also holds a key is accepted.
  for (pem::Section& section : *cert_sections) {
    if (section.label == "CERTIFICATE") chain.push_back(std::move(section.der));
  }
  auto key_sections = pem::parse_all(key.bytes);
  if (!key_sections) {
    return Err(Error::generic("invalid private key PEM: " + std::string(key_sections.error().text())));
  }
  std::optional<Bytes> private_key;
  // The first private key wins and later ones are ignored.
  for (pem::Section& section : *key_sections) {
    if (is_private_key_label(section.label)) {
      private_key = std::move(section.der);
      break;
    }
  }
  if (!private_key) return Err(Error::generic(no_private_key_message(key.bytes, *key_sections)));
  auto parsed = http::parse_socket_address(address);
  if (!parsed) return Err(Error::generic(std::string(parsed.error().text())));
  // An empty chain means no section was moved from, so the message can still examine
  // `cert_sections` in full.
  if (chain.empty()) return Err(Error::generic(no_certificate_message(certificate.bytes, *cert_sections)));
  auto server = endpoint::ServerBuilder()
                    .with_address(to_endpoint(*parsed))
                    .with_liveness(options ? options->liveness : endpoint::Liveness{})
                    .with_certificate(*runtime::reachable(), std::move(chain), std::move(*private_key));
  if (!server) return Err(Error::generic(server.error().text()));
  // Tracked before the move below, while `server` still holds its endpoint.
  track_endpoint(server->endpoint());
  return JsValue(new_instance(std::make_unique<NapiServer>(std::move(*server))));
}

asio::awaitable<Outcome> NapiServer::accept() { return accept_body(slot_, QueuedLock::enqueue(slot_->mutex)); }

Result<JsValue, Error> NapiServer::close() {
  // The flag is set before the lock is tried: an accept that gets the mutex later must find it
  // set. Calling close() again is harmless, as the flag stays set and resetting an empty server
  // does nothing.
  slot_->closed.store(true);
  if (auto guard = slot_->mutex.try_lock()) {
    slot_->server.reset();
  } else {
    slot_->close_signal.wake_all();  // the accept holding the mutex drops the server
  }
  return JsValue(Undefined{});
}

// The address is stored apart from the server, so this needs no lock; the flag alone turns it into
// null after close().
Result<JsValue, Error> NapiServer::local_address() {
  if (slot_->closed.load()) return JsValue(Null{});
  return JsValue(address_info(local_));
}

// close() runs during the call itself, so accepting stops and localAddress turns null before the
// promise is even returned.
asio::awaitable<Outcome> NapiServer::shutdown(std::optional<ShutdownOptions> options) {
  (void)close();
  return shutdown_body(slot_, options.value_or(ShutdownOptions{}));
}

ClassDefinition server_class() {
  return {NapiServer::kClass,
          {
              instance_method("accept", method<&NapiServer::accept>),
              instance_method("close", method<&NapiServer::close>),
              instance_getter("localAddress", method<&NapiServer::local_address>),
              instance_method("shutdown", method<&NapiServer::shutdown>),
              static_method("bind", method<&NapiServer::bind>),
          }};
}

}  // namespace wt::binding
