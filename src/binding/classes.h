#pragma once
// The members of each class, as napi_define_class takes them (one function per class file).
#include <vector>

#include <node_api.h>

#include "binding/class_id.h"

namespace wt::binding {

struct ClassDefinition {
  ClassId id;
  std::vector<napi_property_descriptor> members;
};

ClassDefinition client_class();
ClassDefinition server_class();
ClassDefinition request_class();
ClassDefinition session_class();
ClassDefinition bi_stream_class();
ClassDefinition send_stream_class();
ClassDefinition send_closed_class();
ClassDefinition recv_stream_class();

}  // namespace wt::binding
