// Outcomes of a routine that another routine waits for, and a routine's result as an awaitable.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/Object.h"
#include "engine/Routine.h"

enum class TaskState : int32_t {
  INVALID = 0,
  RUNNING = 1,
  SUCCESS = 2,
  FAILED = 3,
};

// A task that runs as a routine and reports how it ended.
class ITask {
 public:
  virtual ~ITask() = default;
  virtual TaskState Result() const = 0;
  virtual bool Finished() const = 0;
  virtual engine::Routine Run() = 0;
};

// Runs a value-producing routine on an owner, one step per frame, and lets another routine wait
// for it:  CoroutineWrapper<int> w(Outcome(), this); co_await w; if (w.Result() == 2) ...
// The values the wrapped routine produces are results, not waits: each step takes one frame.
template <class T>
class CoroutineWrapper : public engine::CustomYieldInstruction {
 public:
  // Starts the run on `owner` at once. Without an owner the run goes on the GeneraUtils object.
  CoroutineWrapper(engine::Generator<T> routine, engine::Component* owner);
  explicit CoroutineWrapper(engine::Generator<T> routine);

  // The last value produced; T's default before the first step.
  T Result() const { return state_->result; }
  bool Finished() const { return state_->finished; }
  const engine::Coroutine& coroutine() const { return coroutine_; }
  engine::Generator<T>& iterator() { return state_->iterator; }

  // True while the wrapped routine runs. A run whose owner was destroyed (so it can never finish)
  // stops keeping its waiters, who find Finished() still false.
  bool keepWaiting() const override { return !state_->finished && coroutine_.running(); }

 private:
  struct State {
    engine::Generator<T> iterator;
    T result{};
    bool finished = false;
  };
  static engine::Routine Run(std::shared_ptr<State> s) {
    s->finished = false;
    while (true) {
      if (!s->iterator.MoveNext()) {
        s->finished = true;
        co_return;
      }
      s->result = s->iterator.Current();
      co_await engine::NextFrame{};
    }
  }
  std::shared_ptr<State> state_;
  engine::Coroutine coroutine_;
};
