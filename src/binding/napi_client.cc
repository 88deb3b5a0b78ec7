/*
 * Builds WebTransport clients for scripts and opens sessions with them. Each factory starts from
 * the same builder with the caller's liveness settings, picks one way to treat the server's
 * certificate, and passes the result to a shared helper, which turns a failure into a script error
 * or registers the endpoint and wraps the client. Connecting works on a copy of that client: it
 * checks the URL, assembles the request and wraps the resulting session in a script object of its
 * own.
 */
#include "binding/napi_client.h"

#include <cstddef>
#include <string>

#include "binding/classes.h"
#include "binding/env_state.h"
#include "binding/method.h"
#include "binding/napi_session.h"
#include "url/url.h"

namespace wt::binding {

namespace {

// The endpoint is tracked before the client is moved out of `built`, since it could not be read
// from there afterwards. A failed build tracks nothing.
Result<JsValue, Error> client_instance(Result<endpoint::Client, endpoint::ClientBuildError> built) {
  if (!built) return Err(Error::generic(built.error().text()));
  track_endpoint(built->endpoint());
  return JsValue(new_instance(std::make_unique<NapiClient>(std::move(*built))));
}

// The factories run inside the runtime's context (the synchronous path enters it).
runtime::Executor executor() { return *runtime::reachable(); }

// A SHA-256 digest (the W3C WebTransport serverCertificateHashes) is 32 bytes; a hash of another
// length could never match, and every handshake would fail as "unknown issuer".
constexpr std::size_t kCertificateHashSize = 32;
endpoint::ClientBuilder builder(const std::optional<LivenessOptions>& options) {
  return endpoint::ClientBuilder().with_liveness(options ? options->liveness : endpoint::Liveness{});
}

// The URL is checked before anything is sent, so text that does not parse, or a scheme such as
// http, rejects without contacting a server.
asio::awaitable<Outcome> connect_body(endpoint::Client client, std::string text,
                                      std::optional<ConnectOptions> options) {
  auto url = url::Url::parse(text);
  if (!url) co_return Err(Error::generic(std::string(url.error().text())));
  // Anything else would go on the wire and be refused by the server (W3C WebTransport allows
  // https URLs only).
  if (url->scheme() != "https") {
    co_return Err(Error::generic("unsupported URL scheme \"" + url->scheme() +
                                 ":\": a WebTransport session is opened with an https:// URL"));
  }
  // `url` is moved from here on; the scheme test and its message have to come before this line.
  codec::ConnectRequest request(std::move(*url));
  if (options && options->protocols) request.with_protocols(std::move(*options->protocols));
  endpoint::ConnectOptions connect_options;
  if (options) {
    request.headers = std::move(options->headers);
    connect_options.custom_certificate_requirements = options->custom_certificate_requirements;
  }
  auto op = client.connect(std::move(request), connect_options);
  auto session = co_await std::move(op);
  if (!session) co_return Err(Error::generic(session.error().text()));
  co_return JsValue(new_instance(std::make_unique<NapiSession>(std::move(*session))));
}

}  // namespace

Result<JsValue, Error> NapiClient::disable_verify(std::optional<LivenessOptions> options) {
  return client_instance(builder(options).dangerous().with_no_certificate_verification(executor()));
}

Result<JsValue, Error> NapiClient::with_system_roots(std::optional<LivenessOptions> options) {
  return client_instance(builder(options).with_system_roots(executor()));
}

Result<JsValue, Error> NapiClient::with_certificate_hashes(std::vector<BufferView> hashes,
                                                           std::optional<LivenessOptions> options) {
  std::vector<Bytes> list;
  list.reserve(hashes.size());
  // One entry of the wrong size fails the call before a client is built, and the error names the
  // first such entry: a 20-byte second hash is reported as hashes[1] with "received 20 bytes". An
  // empty list passes this loop.
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (hashes[i].bytes.size() != kCertificateHashSize) {
      return Err(Error::range("hashes[" + std::to_string(i) + "] must be a 32-byte SHA-256 digest of the "
                              "certificate's DER bytes, received " + std::to_string(hashes[i].bytes.size()) +
                              " bytes"));
    }
    list.push_back(hashes[i].copy());
  }
  return client_instance(builder(options).with_server_certificate_hashes(executor(), std::move(list)));
}

asio::awaitable<Outcome> NapiClient::connect(std::string url, std::optional<ConnectOptions> options) {
  // This is a plain function, not a coroutine: the client is copied and the arguments are moved at
  // the call, so the body does not need this NapiClient to stay alive.
  return connect_body(client_, std::move(url), std::move(options));
}

ClassDefinition client_class() {
  return {NapiClient::kClass,
          {
              instance_method("connect", method<&NapiClient::connect>),
              static_method("disableVerify", method<&NapiClient::disable_verify>),
              static_method("withCertificateHashes", method<&NapiClient::with_certificate_hashes>),
              static_method("withSystemRoots", method<&NapiClient::with_system_roots>),
          }};
}

}  // namespace wt::binding
