#pragma once
// Body: what a queued asynchronous call runs. Either a coroutine already made (by the member, on the
// JavaScript thread) or a maker that makes it where it runs, on the worker:
//
//   return Queued{calls, Body::made_where_run([slot, data = std::move(data)]() mutable {
//     return write_body(std::move(slot), std::move(data));
//   })};
//
// A coroutine's frame is allocated where the coroutine is made and freed where it ends. Made on the
// JavaScript thread and ended on a worker, every call frees into the JavaScript thread's malloc arena
// from another thread, and the two threads then take turns on that arena's lock (in a stream of small
// writes, most of the process's futex calls). Made on the worker, the frame comes from and goes back
// to the worker's own cache of frames. The maker is kept inline (no allocation of its own); a maker
// that does not fit does not compile.
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "binding/js_value.h"

namespace wt::binding {

class Body {
 public:
  static constexpr std::size_t kMakerSize = 64;

  // A coroutine made already.
  Body(asio::awaitable<Outcome> made) noexcept : made_(std::move(made)) {}

  // `make()` returns the coroutine; it is called once, on the worker that runs the call.
  template <class F>
    requires std::is_invocable_r_v<asio::awaitable<Outcome>, F&> && std::is_nothrow_move_constructible_v<F>
  static Body made_where_run(F make) {
    static_assert(sizeof(F) <= kMakerSize && alignof(F) <= alignof(std::max_align_t),
                  "the maker's captures do not fit Body's inline space");
    Body body;
    ::new (static_cast<void*>(body.maker_)) F(std::move(make));
    body.ops_ = &kOps<F>;
    return body;
  }

  Body(Body&& other) noexcept : made_(std::move(other.made_)), ops_(other.ops_) {
    if (ops_ != nullptr) {
      ops_->relocate(other.maker_, maker_);
      other.ops_ = nullptr;
    }
  }
  Body& operator=(Body&&) = delete;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body() {
    if (ops_ != nullptr) ops_->destroy(maker_);
  }

  // The coroutine to run: the one made already, or the maker's, made now.
  asio::awaitable<Outcome> take() && {
    if (ops_ == nullptr) return std::move(made_);
    asio::awaitable<Outcome> made = ops_->make(maker_);  // if this throws, the destructor ends the maker
    std::exchange(ops_, nullptr)->destroy(maker_);
    return made;
  }

 private:
  struct Ops {
    void (*relocate)(void* from, void* to) noexcept;  // move-constructs at `to`, destroys `from`
    void (*destroy)(void* maker) noexcept;
    asio::awaitable<Outcome> (*make)(void* maker);
  };
  template <class F>
  static constexpr Ops kOps{
      [](void* from, void* to) noexcept {
        F& f = *std::launder(static_cast<F*>(from));
        ::new (to) F(std::move(f));
        f.~F();
      },
      [](void* maker) noexcept { std::launder(static_cast<F*>(maker))->~F(); },
      [](void* maker) { return (*std::launder(static_cast<F*>(maker)))(); },
  };

  Body() noexcept = default;

  asio::awaitable<Outcome> made_;
  const Ops* ops_ = nullptr;
  alignas(std::max_align_t) unsigned char maker_[kMakerSize];
};

}  // namespace wt::binding
