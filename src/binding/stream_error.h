#pragma once
// The conversions of session-layer stream failures into what scripts see: a resolved
// NapiStreamError value for the failures of a stream's normal life, a rejection for misuse.
#include <optional>

#include "base/result.h"
#include "binding/error.h"
#include "binding/js_value.h"
#include "session/error.h"

namespace wt::binding {

// NapiStreamError::session: `source` "session", no code, the session error's own text.
StreamError session_stream_error(const session::SessionError& error);

// The outcome of a failed read: a reset or a session failure resolves, misuse rejects.
Outcome read_error_outcome(const session::ReadError& error);
// The outcome of a failed write: a stop or a session failure resolves, "stream closed" rejects.
Outcome write_error_outcome(const session::WriteError& error);

}  // namespace wt::binding
