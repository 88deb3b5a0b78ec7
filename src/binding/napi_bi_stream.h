#pragma once
// NapiBiStream: the two halves of a bidirectional stream, each taken out once. JavaScript thread only.
#include <memory>

#include "binding/class_id.h"
#include "binding/js_value.h"
#include "binding/napi_recv_stream.h"
#include "binding/napi_send_stream.h"

namespace wt::binding {

class NapiBiStream : public Native {
 public:
  static constexpr ClassId kClass = ClassId::BiStream;

  NapiBiStream(std::unique_ptr<NapiSendStream> send, std::unique_ptr<NapiRecvStream> recv)
      : send_(std::move(send)), recv_(std::move(recv)) {}

  Result<JsValue, Error> take_send();  // "send stream already taken" the second time
  Result<JsValue, Error> take_recv();  // "recv stream already taken" the second time

 private:
  std::unique_ptr<NapiSendStream> send_;
  std::unique_ptr<NapiRecvStream> recv_;
};

}  // namespace wt::binding
