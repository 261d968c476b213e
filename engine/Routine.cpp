// Routine waits: each records what the routine waits for, and the frame loop's scheduler resumes
// the routine in the matching part of the frame once that has happened.
#include "engine/Routine.h"

#include "engine/Engine.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/TimeState.h"

namespace engine {

namespace {
// Each co_await in a routine reaches one of the await_transform overloads, which fills the promise
// with a wait kind and the data that kind needs, then returns suspend_always so that control goes
// back to whoever resumed the routine. Begin stamps the kind and the current frame first, and the
// overload adds its own fields after it. Starting and stopping routines is passed on to the
// engine, while AsyncOperation keeps its own done flag and completion callbacks.
Routine::promise_type& Begin(Routine::promise_type& p, WaitKind k) {
  p.wait = k;
  p.waitFrame = detail::Clock().frameCount;
  return p;
}
}  // namespace
std::suspend_always Routine::promise_type::await_transform(NextFrame) {
  Begin(*this, WaitKind::NextFrame);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(WaitForEndOfFrame) {
  Begin(*this, WaitKind::EndOfFrame);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(WaitForFixedUpdate) {
  Begin(*this, WaitKind::FixedStep);
  // Replaces the frame number from Begin with a count of fixed steps, because one frame can hold
  // several steps or none.
  waitFrame = Engine::TryGet() ? Engine::TryGet()->fixedStepCount() : 0;
  return {};
}
std::suspend_always Routine::promise_type::await_transform(WaitForSeconds w) {
  Begin(*this, WaitKind::Seconds);
  until = Time::timeAsDouble() + double(w.seconds);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(WaitForSecondsRealtime w) {
  Begin(*this, WaitKind::RealSeconds);
  until = Time::unscaledTimeAsDouble() + double(w.seconds);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(WaitUntil w) {
  Begin(*this, WaitKind::Until);
  condition = std::move(w.condition);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(WaitWhile w) {
  Begin(*this, WaitKind::While);
  condition = std::move(w.condition);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(const Coroutine& c) {
  Begin(*this, WaitKind::Routine);
  other = c.state();
  return {};
}
std::suspend_always Routine::promise_type::await_transform(Routine&& r) {
  // The child starts before the wait is recorded. Without an engine or owner, the empty Coroutine
  // leaves `other` null.
  Coroutine child = Engine::TryGet() && owner ? Engine::TryGet()->StartRoutine(owner, std::move(r)) : Coroutine{};
  Begin(*this, WaitKind::Routine);
  other = child.state();
  return {};
}
std::suspend_always Routine::promise_type::await_transform(std::shared_ptr<AsyncOperation> op) {
  Begin(*this, WaitKind::Async);
  async = std::move(op);
  return {};
}
std::suspend_always Routine::promise_type::await_transform(const CustomYieldInstruction& y) {
  Begin(*this, WaitKind::Custom);
  // Only the address is kept, so the instruction must outlive the wait. A temporary written in the
  // co_await expression does.
  custom = &y;
  return {};
}

Coroutine Component::StartCoroutine(Routine routine) { return Engine::Get().StartRoutine(this, std::move(routine)); }
void Component::StopCoroutine(const Coroutine& c) { Engine::Get().StopRoutine(c); }
void Component::StopAllCoroutines() { Engine::Get().StopRoutinesOf(this); }

void AsyncOperation::OnCompleted(std::function<void(AsyncOperation&)> cb) {
  if (!cb) return;
  if (done_) cb(*this);
  else completed_.push_back(std::move(cb));
}
void AsyncOperation::Complete() {
  if (done_) return;
  progress_ = 1.f;
  done_ = true;
  // The list is moved out and done_ is already set, so a callback that registers another runs it
  // at once instead of growing the list being walked.
  auto cbs = std::move(completed_);
  for (auto& cb : cbs) cb(*this);
}

}  // namespace engine
