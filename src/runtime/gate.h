#pragma once
// Gate: background work that advances only while someone waits for it.
//
//   auto gate = Gate::create(executor);
//   asio::co_spawn(gate->executor(), task(), asio::detached);  // its every step passes the gate
//   gate->open(); co_await ...; gate->close();                  // steps run while an opener lives
//
// Work given to the gate's executor runs on one strand, in order (work given to executor_on(ex)
// on a strand of `ex` instead, in order there), while at least one opener is alive; with none, it is held back (a step already queued on the strand when the last opener
// goes is held too when its turn comes) and passes, in order, once an opener comes again. A
// coroutine run on the gate is therefore paused between two of its steps: whatever its last
// operation completed with waits, untouched, inside the held step. drain() opens the gate for
// good, so that abandoned work winds down (held work keeps its gate alive, so a gate nobody
// drains or opens again is never freed).
//
// Threading: every member may be called from any thread.
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <asio/query.hpp>
#include <asio/strand.hpp>

namespace wt::runtime {

class GatedExecutor;

class Gate : public std::enable_shared_from_this<Gate> {
 public:
  // A queued step: move-only, run once.
  class Work {
   public:
    template <class F>
    explicit Work(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}
    void operator()() { impl_->run(); }

   private:
    struct Base {
      virtual ~Base() = default;
      virtual void run() = 0;
    };
    template <class F>
    struct Impl final : Base {
      explicit Impl(F f) : f(std::move(f)) {}
      void run() override { std::move(f)(); }
      F f;
    };
    std::unique_ptr<Base> impl_;
  };

  static std::shared_ptr<Gate> create(const asio::any_io_executor& executor);

  using Strand = asio::strand<asio::any_io_executor>;

  // The executor whose work passes this gate and runs on the gate's strand.
  GatedExecutor executor();
  // The same for work that runs on a strand of `executor` (a task that belongs with a connection
  // runs on its worker, with the gate's say over when).
  GatedExecutor executor_on(const asio::any_io_executor& executor);
  // The strand the work runs on; work posted here directly does not pass the gate.
  const asio::strand<asio::any_io_executor>& strand() const noexcept { return strand_; }

  void submit(Work work, const Strand& on);
  // One more opener. Held work is passed on.
  void open();
  // One opener less. Returns true when it was the last one (the gate is closed now).
  bool close();
  // Opens for good.
  void drain();
  bool is_open() const;
  // Whether an opener lives (a drained gate is open without one).
  bool has_openers() const;

  explicit Gate(const asio::any_io_executor& executor) : strand_(asio::make_strand(executor)) {}

 private:
  // On `on`: runs `work`, or holds it when the gate closed since it was passed on.
  void run(Work work, const Strand& on);
  // With mutex_ locked by `lock`: passes every held step on to its strand, in order. The lock is
  // let go while posting; steps submitted meanwhile queue behind (releasing_), so none overtakes.
  void release(std::unique_lock<std::mutex>& lock);
  bool open_locked() const { return openers_ > 0 || drained_; }

  asio::strand<asio::any_io_executor> strand_;
  mutable std::mutex mutex_;
  int openers_ = 0;         // guarded by mutex_: live openers
  bool drained_ = false;    // guarded by mutex_: open for good
  bool releasing_ = false;  // guarded by mutex_: held steps are being passed on
  struct Held {
    Strand on;
    Work work;
  };
  std::deque<Held> held_;   // guarded by mutex_: steps held back while closed, oldest first
};

// An executor whose work passes a Gate. Models Asio's standard executor requirements as far as
// any_io_executor needs them.
class GatedExecutor {
 public:
  GatedExecutor(std::shared_ptr<Gate> gate, Gate::Strand on) : gate_(std::move(gate)), on_(std::move(on)) {}

  template <class F>
  void execute(F&& f) const {
    gate_->submit(Gate::Work(std::forward<F>(f)), on_);
  }

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return asio::query(on_, asio::execution::context);
  }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  GatedExecutor require(asio::execution::blocking_t::never_t) const { return *this; }

  friend bool operator==(const GatedExecutor& a, const GatedExecutor& b) noexcept {
    return a.gate_ == b.gate_ && a.on_ == b.on_;
  }
  friend bool operator!=(const GatedExecutor& a, const GatedExecutor& b) noexcept { return !(a == b); }

 private:
  std::shared_ptr<Gate> gate_;
  Gate::Strand on_;
};

inline GatedExecutor Gate::executor() { return GatedExecutor(shared_from_this(), strand_); }
inline GatedExecutor Gate::executor_on(const asio::any_io_executor& executor) {
  return GatedExecutor(shared_from_this(), asio::make_strand(executor));
}

}  // namespace wt::runtime
