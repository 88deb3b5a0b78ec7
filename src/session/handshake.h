#pragma once
// What a session is built from: the results of the two exchanges that precede
// it on a fresh connection (the HTTP/3 SETTINGS exchange and the extended
// CONNECT exchange). The endpoints perform the exchanges and hand these values
// to Session::create, which keeps them for the session's life.
#include <utility>

#include "codec/connect.h"
#include "quic/quic_stream.h"

namespace wt::session {

// The finished SETTINGS exchange (RFC 9114 section 6.2.1): our control stream,
// with our SETTINGS frame written in full, and the peer's, with its type and
// SETTINGS frame consumed. Neither is read or written again; the session holds
// them so that both control streams stay open as long as it lives (closing a
// control stream is a connection error, RFC 9114 section 6.2.1).
struct ControlStreams {
  quic::QuicSendStream send;  // our control stream
  quic::QuicRecvStream recv;  // the peer's control stream
};

// The finished CONNECT exchange (RFC 9220, draft-ietf-webtrans-http3 section 3):
// the request and the 200 response, and both halves of the CONNECT stream.
// The send half's stream ID becomes the session ID; the session reads the
// capsules that follow on `recv` and sends its close capsule on `send`.
struct ConnectStream {
  codec::ConnectRequest request;    // as sent (client) or as received (server)
  codec::ConnectResponse response;  // as received (client) or as sent (server)
  quic::QuicSendStream send;        // our half of the CONNECT stream, still open
  quic::QuicRecvStream recv;        // the peer's half, positioned after the request / response
};

}  // namespace wt::session
