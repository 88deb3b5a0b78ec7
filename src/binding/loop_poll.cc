#include "binding/loop_poll.h"

namespace wt::binding {
namespace {

template <class Handle>
void close_handle(Handle* handle) {
  if (handle == nullptr) return;
  uv_close(reinterpret_cast<uv_handle_t*>(handle), [](uv_handle_t* h) { delete reinterpret_cast<Handle*>(h); });
}

// A new handle initialised on `loop` by `init`, or null (and nothing to close) when that failed.
template <class Handle>
Handle* make_handle(uv_loop_t* loop, int (*init)(uv_loop_t*, Handle*)) {
  auto* handle = new Handle;
  if (init(loop, handle) == 0) return handle;
  delete handle;
  return nullptr;
}

}  // namespace

std::unique_ptr<LoopPoll> LoopPoll::create(uv_loop_t* loop, Clock::duration spin, LoopPollClient& client) {
  if (loop == nullptr || spin.count() <= 0) return nullptr;
  std::unique_ptr<LoopPoll> poll(new LoopPoll(spin, client));
  // The destructor closes the handles made before one that failed.
  uv_idle_t* idle = poll->idle_ = make_handle(loop, &uv_idle_init);
  if (idle == nullptr) return nullptr;
  uv_prepare_t* prepare = poll->prepare_ = make_handle(loop, &uv_prepare_init);
  if (prepare == nullptr) return nullptr;
  uv_check_t* check = poll->check_ = make_handle(loop, &uv_check_init);
  if (check == nullptr) return nullptr;
  for (uv_handle_t* h : {reinterpret_cast<uv_handle_t*>(idle), reinterpret_cast<uv_handle_t*>(prepare),
                         reinterpret_cast<uv_handle_t*>(check)}) {
    h->data = poll.get();
    uv_unref(h);
  }
  // The loop sleeps (if it does) between its prepare and its check callbacks.
  uv_prepare_start(prepare, [](uv_prepare_t* h) { static_cast<LoopPoll*>(h->data)->awake_.sleep(); });
  uv_check_start(check, [](uv_check_t* h) { static_cast<LoopPoll*>(h->data)->awake_.wake(); });
  return poll;
}

LoopPoll::~LoopPoll() {
  stop();
  close_handle(idle_);
  close_handle(prepare_);
  close_handle(check_);
}

void LoopPoll::keep_polling() noexcept {
  since_ = Clock::now();
  until_ = since_ + spin_;
  if (polling_ || !backoff_.should_poll()) return;
  permit_ = runtime::spin_permits().try_take();
  if (permit_) polling_ = uv_idle_start(idle_, &LoopPoll::on_idle) == 0;
  if (!polling_) {
    permit_.reset();
    return;
  }
  client_.polling(true);
}

void LoopPoll::arrived() noexcept { backoff_.waited(Clock::now() - since_ <= spin_); }

void LoopPoll::stop() noexcept {
  if (!polling_) return;
  uv_idle_stop(idle_);
  polling_ = false;
  permit_.reset();
  client_.polling(false);
}

void LoopPoll::on_idle(uv_idle_t* handle) {
  auto* self = static_cast<LoopPoll*>(handle->data);
  self->client_.poll_turn();  // may stop the polling, or extend it
  if (self->polling_ && Clock::now() >= self->until_) self->stop();
}

}  // namespace wt::binding
