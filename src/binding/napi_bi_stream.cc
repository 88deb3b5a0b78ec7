/*
 * Wraps each half of a stream in a new script object by moving its pointer out, so the null member
 * left behind makes a second take fail; the halves are independent and can be taken in either
 * order.
 */
#include "binding/napi_bi_stream.h"

#include "binding/classes.h"
#include "binding/method.h"

namespace wt::binding {

Result<JsValue, Error> NapiBiStream::take_send() {
  if (!send_) return Err(Error::generic("send stream already taken"));
  return JsValue(new_instance(std::move(send_)));
}

Result<JsValue, Error> NapiBiStream::take_recv() {
  if (!recv_) return Err(Error::generic("recv stream already taken"));
  return JsValue(new_instance(std::move(recv_)));
}

ClassDefinition bi_stream_class() {
  return {NapiBiStream::kClass,
          {
              instance_method("takeRecv", method<&NapiBiStream::take_recv>),
              instance_method("takeSend", method<&NapiBiStream::take_send>),
          }};
}

}  // namespace wt::binding
