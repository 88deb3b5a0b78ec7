/*
 * Sorts failed stream reads and writes into Outcomes: session failures, resets and stops become
 * StreamError values, and the remaining kinds fall out of the switch into an Err.
 */
#include "binding/stream_error.h"

namespace wt::binding {

StreamError session_stream_error(const session::SessionError& error) {
  return StreamError{error.text(), std::nullopt, ErrorSource::Session};
}

Outcome read_error_outcome(const session::ReadError& error) {
  using Kind = session::ReadError::Kind;
  switch (error.kind()) {
    case Kind::SessionError:
      // The dereference relies on an error of this kind carrying its session error.
      return JsValue(session_stream_error(*error.session()));
    case Kind::Reset:
      return JsValue(StreamError{error.text(), error.code(), ErrorSource::Stream});
    case Kind::InvalidReset:
      return JsValue(StreamError{error.text(), std::nullopt, ErrorSource::Stream});
    // With no default label, a kind added to the enum lands in the rejection below, and a compiler
    // that checks enum switches can point it out.
    case Kind::ClosedStream:
    case Kind::IllegalOrderedRead:
      break;
  }
  return Err(Error::generic(error.text()));
}

Outcome write_error_outcome(const session::WriteError& error) {
  using Kind = session::WriteError::Kind;
  switch (error.kind()) {
    case Kind::SessionError:
      return JsValue(session_stream_error(*error.session()));
    case Kind::Stopped:
      return JsValue(StreamError{error.text(), error.code(), ErrorSource::Stream});
    case Kind::InvalidStopped:
      return JsValue(StreamError{error.text(), std::nullopt, ErrorSource::Stream});
    case Kind::ClosedStream:
      break;
  }
  return Err(Error::generic(error.text()));
}

}  // namespace wt::binding
