// Routines: C++20 coroutines run by the frame loop on behalf of a component.
//
//   Routine Blink(Light* l) {
//     while (true) { l->on = !l->on; co_await WaitForSeconds(0.5f); }
//   }
//   StartCoroutine(Blink(light));
//
// A routine starts at once and runs until its first wait. It ends when it returns, when it is
// stopped, or when its owner is destroyed or its object deactivated. Every wait suspends at least
// until the next pass of its kind (a wait begun in frame N resumes in frame N+1 at the earliest,
// end-of-frame waits in the same frame).
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <type_traits>
#include <memory>
#include <optional>
#include <utility>

#include "engine/BlockPool.h"
#include "engine/Object.h"

namespace engine {

class Routine;
class RoutineState;

// One frame.
struct NextFrame {};
// Until rendering of this frame is done.
struct WaitForEndOfFrame {};
// Until after the next physics step.
struct WaitForFixedUpdate {};
// Seconds of scaled game time (time scale 0 freezes it).
struct WaitForSeconds {
  float seconds;
};
// Seconds of real (unscaled) time.
struct WaitForSecondsRealtime {
  float seconds;
};
// Checked once a frame after Update. Built by a constructor, not as an aggregate: GCC 12 destroys
// an aggregate temporary that holds a std::function twice when it stands in a co_await, which
// freed a condition whose captures live on the heap twice.
struct WaitUntil {
  WaitUntil() = default;
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, WaitUntil>)
  WaitUntil(F&& f) : condition(std::forward<F>(f)) {}
  std::function<bool()> condition;
};
struct WaitWhile {
  WaitWhile() = default;
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, WaitWhile>)
  WaitWhile(F&& f) : condition(std::forward<F>(f)) {}
  std::function<bool()> condition;
};
// Anything that keeps a routine waiting while `keepWaiting()` is true; polled once a frame.
class CustomYieldInstruction {
 public:
  virtual ~CustomYieldInstruction() = default;
  virtual bool keepWaiting() const = 0;
};
// An operation that finishes later (scene loads): progress from 0 to 1 and a done flag.
class AsyncOperation {
 public:
  virtual ~AsyncOperation() = default;
  float progress() const { return progress_; }
  bool isDone() const { return done_; }
  // Called once when the operation completes (at once if it already has).
  void OnCompleted(std::function<void(AsyncOperation&)> cb);
  void SetProgress(float p) { progress_ = p; }
  void Complete();

 private:
  float progress_ = 0.f;
  bool done_ = false;
  std::vector<std::function<void(AsyncOperation&)>> completed_;
};

enum class WaitKind : unsigned char {
  None,
  NextFrame,
  EndOfFrame,
  FixedStep,
  Seconds,
  RealSeconds,
  Until,
  While,
  Routine,
  Async,
  Custom,
};

// The handle of a running routine, as returned by StartCoroutine.
class Coroutine {
 public:
  Coroutine() = default;
  explicit Coroutine(std::shared_ptr<RoutineState> s) : state_(std::move(s)) {}
  bool finished() const;
  bool running() const { return state_ && !finished(); }
  explicit operator bool() const { return state_ != nullptr; }
  const std::shared_ptr<RoutineState>& state() const { return state_; }
  bool operator==(const Coroutine& o) const { return state_ == o.state_; }

 private:
  std::shared_ptr<RoutineState> state_;
};

class Routine {
 public:
  struct promise_type {
    WaitKind wait = WaitKind::None;
    double until = 0.0;            // Seconds / RealSeconds: the time to resume at
    long long waitFrame = 0;       // frame (or fixed step) in which the wait began
    std::function<bool()> condition;
    std::shared_ptr<RoutineState> other;  // Routine
    std::shared_ptr<AsyncOperation> async;
    const CustomYieldInstruction* custom = nullptr;
    std::exception_ptr error;
    Component* owner = nullptr;

    // Routine frames come from the block pool: starting a routine takes no heap memory.
    static void* operator new(std::size_t n) {
      if (void* p = BlockPool::Allocate(n)) return p;
      throw std::bad_alloc();
    }
    static void operator delete(void* p) noexcept { BlockPool::Free(p); }

    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }

    std::suspend_always await_transform(NextFrame);
    std::suspend_always await_transform(WaitForEndOfFrame);
    std::suspend_always await_transform(WaitForFixedUpdate);
    std::suspend_always await_transform(WaitForSeconds w);
    std::suspend_always await_transform(WaitForSecondsRealtime w);
    std::suspend_always await_transform(WaitUntil w);
    std::suspend_always await_transform(WaitWhile w);
    std::suspend_always await_transform(const Coroutine& c);
    std::suspend_always await_transform(Routine&& r);  // starts r on the same owner and waits for it
    std::suspend_always await_transform(std::shared_ptr<AsyncOperation> op);
    std::suspend_always await_transform(const CustomYieldInstruction& y);
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : h_(h) {}
  Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Routine() { Reset(); }
  Handle Release() { return std::exchange(h_, {}); }
  explicit operator bool() const { return static_cast<bool>(h_); }

 private:
  void Reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
  Handle h_;
};

// Engine-side record of one running routine.
class RoutineState {
 public:
  Routine::Handle h;
  Component* owner = nullptr;
  bool finished = false;
  bool stopRequested = false;
  bool running = false;
  unsigned long long order = 0;  // when it started, among all routines
  unsigned waitGen = 0;          // how many waits it has begun
  ~RoutineState();
};

inline bool Coroutine::finished() const { return !state_ || state_->finished; }

// A routine that produces a value at each step: `co_yield v` hands out v and pauses. It is
// advanced by hand with MoveNext(), one step per call; nothing in it waits on time.
template <class T>
class Generator {
 public:
  struct promise_type {
    std::optional<T> current;
    std::exception_ptr error;
    Generator get_return_object() { return Generator(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    template <class U>
    std::suspend_always yield_value(U&& v) {
      current = static_cast<T>(std::forward<U>(v));
      return {};
    }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Generator() = default;
  explicit Generator(Handle h) : h_(h) {}
  Generator(Generator&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Generator& operator=(Generator&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Generator() {
    if (h_) h_.destroy();
  }
  // Runs to the next `co_yield`; false once the routine has ended. Rethrows what it threw.
  bool MoveNext() {
    if (!h_ || h_.done()) return false;
    h_.resume();
    if (h_.promise().error) std::rethrow_exception(std::exchange(h_.promise().error, nullptr));
    return !h_.done();
  }
  // The value produced by the last step; T's default before the first.
  T Current() const { return (h_ && h_.promise().current) ? *h_.promise().current : T{}; }
  bool Done() const { return !h_ || h_.done(); }
  explicit operator bool() const { return static_cast<bool>(h_); }

 private:
  Handle h_;
};

}  // namespace engine
