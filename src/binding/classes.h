#pragma once
// The members of each class, as napi_define_class takes them (one function per class file).
#include <vector>

#include <node_api.h>

#include "binding/class_id.h"

namespace wt::binding {

struct ClassSpec {
  ClassId id;
  std::vector<napi_property_descriptor> members;
};

ClassSpec client_class();
ClassSpec server_class();
ClassSpec request_class();
ClassSpec session_class();
ClassSpec bi_stream_class();
ClassSpec send_stream_class();
ClassSpec send_closed_class();
ClassSpec recv_stream_class();

}  // namespace wt::binding
