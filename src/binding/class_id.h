#pragma once
// The eight classes the module defines, their names and their fixed 128-bit type tags.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <node_api.h>

namespace wt::binding {

enum class ClassId : std::uint8_t {
  Client,
  Server,
  Request,
  Session,
  BiStream,
  SendStream,
  SendClosed,
  RecvStream,
};
inline constexpr std::size_t kClassCount = 8;

// The JavaScript name of a class ("NapiSession").
const char* class_name(ClassId id) noexcept;
// The type tag attached to every instance of the class and checked on every call.
const napi_type_tag& class_tag(ClassId id) noexcept;

// Base of every native object wrapped by an instance. Destroyed by the wrap finalizer on the
// JavaScript thread once the instance is collected, or at environment teardown, which may come after
// the shared runtime was shut down: the anchor keeps the runtime's io_context in memory until the
// derived members (sockets and timers deep inside sessions and servers) are gone.
class Native {
 public:
  virtual ~Native() = default;

  // Set when the object is wrapped (make_instance); released after every derived member.
  std::shared_ptr<void> anchor;
};

}  // namespace wt::binding
