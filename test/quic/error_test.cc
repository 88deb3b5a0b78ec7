// The QUIC errors' texts, every kind of every type: the session layer shows them after its
// own prefixes, so scripts see them.
#include <gtest/gtest.h>

#include <sstream>

#include "quic/error.h"

namespace wt::quic {
namespace {

using namespace std::chrono_literals;

// The texts are compared whole, so a change of wording, punctuation or number format fails here.
// All errors are built by hand, without endpoints or a loop, which also reaches kinds that are
// hard to provoke over a real connection.
TEST(QuicErrorText, EveryKind) {
  using CK = ConnectionError::Kind;
  // Serves as the cause inside the errors of other types. Its own text is "reset by peer", yet
  // those errors are expected to say just "connection lost": the cause is carried along but not
  // spelled out.
  const ConnectionError lost = ConnectionError::of(CK::Reset);
  // Codes print in decimal, so 0x0a becomes 10. Without a reason the text ends in "code 10"; with
  // one, the reason comes first and the code follows in brackets, as in "bad frame (code 10)". A
  // timeout made by of() has no details to give, while timed_out() takes a flag choosing between
  // the idle text (true) and the handshake text (false), and a duration: 1500 ms stays in
  // milliseconds, 10 s is shown in seconds. ReadExactError::failed passes on the text of the read
  // error it wraps.
  const std::pair<std::string, std::string> cases[] = {
      {ConnectionError::of(CK::VersionMismatch).text(), "peer doesn't implement any supported version"},
      {ConnectionError::transport(0x0a, "").text(), "code 10"},
      {ConnectionError::transport(0x0a, "bad frame").text(), "bad frame (code 10)"},
      {ConnectionError{CK::ConnectionClosed, 1, ""}.text(), "aborted by peer: code 1"},
      {ConnectionError{CK::ConnectionClosed, 1, "no"}.text(), "aborted by peer: no (code 1)"},
      {ConnectionError::application_closed(0, "").text(), "closed by peer: code 0"},
      {ConnectionError::application_closed(7, "bye").text(), "closed by peer: bye (code 7)"},
      {ConnectionError::of(CK::Reset).text(), "reset by peer"},
      {ConnectionError::of(CK::TimedOut).text(), "timed out"},
      {ConnectionError::timed_out(true, 1500ms).text(),
       "timed out: no packet from the peer for the idle timeout of 1500 ms; the peer went away or the network "
       "between the two failed"},
      {ConnectionError::timed_out(false, 10s).text(),
       "timed out: no answer to the QUIC handshake within 10 s; check that a WebTransport server listens on that "
       "address and UDP port"},
      {ConnectionError::locally_closed().text(), "closed"},
      {ConnectionError::of(CK::CidsExhausted).text(), "CIDs exhausted"},
      {ConnectionError::of(CK::Refused).text(), "connection refused"},

      {ReadError::reset(7).text(), "stream reset by peer: error 7"},
      {ReadError::connection_lost(lost).text(), "connection lost"},
      {ReadError::of(ReadError::Kind::ClosedStream).text(), "closed stream"},
      {ReadError::of(ReadError::Kind::IllegalOrderedRead).text(), "ordered read on unordered stream"},
      {ReadError::of(ReadError::Kind::ZeroRttRejected).text(), "0-RTT rejected"},

      {ReadExactError::finished_early(3).text(), "stream finished early (3 bytes read)"},
      {ReadExactError::failed(ReadError::reset(2)).text(), "stream reset by peer: error 2"},

      {WriteError::stopped(9).text(), "sending stopped by peer: error 9"},
      {WriteError::connection_lost(lost).text(), "connection lost"},
      {WriteError::of(WriteError::Kind::ClosedStream).text(), "closed stream"},
      {WriteError::of(WriteError::Kind::ZeroRttRejected).text(), "0-RTT rejected"},

      {StoppedError{StoppedError::Kind::ConnectionLost, lost}.text(), "connection lost"},
      {StoppedError{StoppedError::Kind::ZeroRttRejected, {}}.text(), "0-RTT rejected"},

      {ClosedStream{}.text(), "closed stream"},

      {SendDatagramError{SendDatagramError::Kind::UnsupportedByPeer, {}}.text(), "datagrams not supported by peer"},
      {SendDatagramError{SendDatagramError::Kind::Disabled, {}}.text(), "datagram support disabled"},
      {SendDatagramError{SendDatagramError::Kind::TooLarge, {}}.text(), "datagram too large"},
      {SendDatagramError{SendDatagramError::Kind::ConnectionLost, lost}.text(), "connection lost"},

      {KeyingMaterialError{KeyingMaterialError::Kind::ConnectionLost, lost, {}}.text(), "connection lost"},
      {KeyingMaterialError{KeyingMaterialError::Kind::TlsFailure, {}, "handshake not complete"}.text(),
       "TLS exporter failed: handshake not complete"},

      {ConnectError{ConnectError::Kind::EndpointStopping, {}}.text(), "endpoint stopping"},
      {ConnectError{ConnectError::Kind::CidsExhausted, {}}.text(), "CIDs exhausted"},
      {ConnectError{ConnectError::Kind::InvalidServerName, "a b"}.text(), "invalid server name: a b"},
      {ConnectError{ConnectError::Kind::InvalidRemoteAddress, "0.0.0.0:0"}.text(),
       "invalid remote address: 0.0.0.0:0"},
      {ConnectError{ConnectError::Kind::NoClientConfig, {}}.text(), "no default client config"},
  };
  // EXPECT rather than ASSERT, so one wrong text does not hide the others. A failure prints both
  // strings, which identifies the row without an index.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// Streaming must give the same words as text(), since messages are also put together with `<<`.
// Two different error types go into one stream to show that each is printed in full and adds
// nothing of its own around it.
TEST(QuicErrorText, StreamsAsItsText) {
  std::ostringstream out;
  out << WriteError::stopped(9) << "; " << ConnectionError::locally_closed();
  // The "; " comes from the test; the parts on either side equal the table's texts for the same
  // two errors.
  EXPECT_EQ(out.str(), "sending stopped by peer: error 9; closed");
}

}  // namespace
}  // namespace wt::quic
