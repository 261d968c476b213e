/*
 * Turns moments of an animator state into one configured action. The state callbacks decide when:
 * at once on exit or destruction, by polling in OnStateUpdate for timed events, or through
 * GeneraUtils' deferred calls after entry. All of them end in DoAction, which picks the target,
 * either the animator itself or an object found by name, and hands over a trigger, float, state or
 * message. canDoAction and delayedEventCalled carry the progress of the current visit to the
 * state, so enter, update and exit depend on each other's changes. The record lookup and the
 * spectator component stand apart from this.
 */
#include "scenery/AnimatorEvent.h"

#include <algorithm>
#include <any>
#include <cctype>

#include "core/GeneraUtils.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "jumper/HitBox.h"

using namespace engine;

namespace {
void NoAction() { Log::Error("No action defined for this animator"); }

}  // namespace

void AnimatorEvent::OnStateEnter(Animator& animator, const AnimatorStateInfo&, int) {
  canDoAction = true;
  startTime = Time::time();
  switch (onEvent) {
    case OnEvent::OnEnterState:
      DoDelayedAction(animator, delayOnEnter, loopsOnEnter);
      break;
    // Looping raises delay by 1 for each repeat, so a new visit first brings it back to at most 1:
    // 3.25 becomes 0.25 again.
    case OnEvent::OnNormalizedTime:
      while (delay > 1.f) delay -= 1.f;
      break;
    default:
      break;
  }
}

void AnimatorEvent::OnStateUpdate(Animator& animator, const AnimatorStateInfo& info, int) {
  if (onEvent == OnEvent::OnTimed) {
    // Runs once per visit, measured in game time from the entry; OnStateExit clears the flag for
    // the next visit.
    if (!delayedEventCalled && Time::time() - startTime >= delayOnEnter) {
      delayedEventCalled = true;
      DoAction(&animator);
    }
  } else if (onEvent == OnEvent::OnNormalizedTime) {
    // normalizedTime counts whole loops, so the threshold moves up with it: a delay of 0.3 fires
    // at 0.3, then becomes 1.3 and later 2.3. Rearming comes before the test below, so a long
    // frame can rearm and fire in the same update.
    if (loopable && delayedEventCalled && info.normalizedTime > 1.f) {
      delayedEventCalled = false;
      delay += 1.f;
    }
    if (!delayedEventCalled && info.normalizedTime >= delay) {
      delayedEventCalled = true;
      DoAction(&animator);
    }
  }
}

void AnimatorEvent::OnStateExit(Animator& animator, const AnimatorStateInfo&, int) {
  // The exit action runs before the flags are cleared. Clearing canDoAction keeps a deferred run
  // from scheduling a successor, though the run already pending still takes place.
  if (onEvent == OnEvent::OnExitState) DoAction(&animator);
  delayedEventCalled = false;
  canDoAction = false;
}

void AnimatorEvent::OnDestroy() {
  if (onEvent == OnEvent::OnDestroy) DoAction(nullptr);
}

void AnimatorEvent::DoDelayedAction(Animator& animator, float wait, int32_t loops) {
  if (!canDoAction) return;
  // The due time uses the unscaled clock, the same one ScheduleRepeat subtracts, so a changed time
  // scale does not shift the cadence.
  ScheduleRepeat(Handle<Animator>(&animator), wait, loops, Time::unscaledTime() + wait);
}

void AnimatorEvent::ScheduleRepeat(Handle<Animator> animator, float wait, int32_t loops, float due) {
  GeneraUtils* utils = GeneraUtils::Instance();
  if (!utils) return;
  // Repeats keep their cadence from the entry: each is due `wait` after the one before was due,
  // however late in its frame that one ran.
  const float left = std::max(0.f, due - Time::unscaledTime());
  // With a wait of 2, a run due at 12 that happens at 12.05 schedules the next for 14, so 1.95 is
  // left. The callback holds this behaviour as a bare pointer, so the animator handle and then the
  // animator's own list are checked before any member is touched; the search compares addresses
  // only.
  utils->SafeDoAfterSeconds(Handle<Component>(animator.get()), left, true, [this, animator, wait, loops, due] {
    Animator* a = animator.get();
    if (!a) return;
    // The animator may have been given another controller meanwhile, which ends this behaviour.
    const auto mine = a->GetBehaviours<AnimatorEvent>();
    if (std::find(mine.begin(), mine.end(), this) == mine.end()) return;
    DoAction(a);
    // loops counts the runs left including this one: 3 leads to 2, then 1, then stops after three
    // runs. Only -1 is passed on unchanged.
    int32_t next = 0;
    if (loops > 0) next = loops - 1;
    else if (loops == -1) next = -1;
    if (next != 0 && canDoAction) ScheduleRepeat(animator, wait, next, due + wait);
  });
}

// The animator is null when called from OnDestroy. Actions aimed at the animator itself then log
// an error, while those with a named receiver still go ahead.
void AnimatorEvent::DoAction(Animator* animator) {
  switch (action) {
    case DirectorActionType::SendAnimatorParameter:
      SendTrigger(actionName, receiverName);
      break;
    case DirectorActionType::SendMessage:
      SendMessageTo(actionName, receiverName);
      break;
    case DirectorActionType::AutoMessage:
      if (animator) AutoMessage(actionName, animator);
      else NoAction();
      break;
    case DirectorActionType::ResetTrigger:
      if (animator) animator->ResetTrigger(actionName);
      else NoAction();
      break;
    case DirectorActionType::PlayAnim:
      PlayAnim(actionName, receiverName);
      break;
    case DirectorActionType::SendAnimatorFloat:
      SendFloat(actionName, receiverName, floatValue);
      break;
    case DirectorActionType::Send3DAudioEvent:
      if (animator) Send3DAudioEvent(actionName, animator);
      else Send3DAudioEvent(actionName, receiverName);
      break;
    case DirectorActionType::SendMessageWithSender:
      SendMessageWithSenderTo(actionName, receiverName, animator);
      break;
    case DirectorActionType::SendMessageToParent:
      SendMessageToParent(actionName, animator);
      break;
    case DirectorActionType::AutoMessageWithFloat:
      if (animator) AutoMessageWithFloat(actionName, animator, floatValue);
      else NoAction();
      break;
    case DirectorActionType::None:
    case DirectorActionType::SendPlayMakerEvent:
    case DirectorActionType::SendAudioEvent:
    default:
      NoAction();
      break;
  }
}

GameObject* AnimatorEvent::Receiver(const std::string& name) {
  if (name.empty()) return nullptr;
  // The object found last time while it is still active and so named (a path is looked up anew):
  // a crowd cheering at every jump does not search the scenes each time.
  if (GameObject* go = receiver_.get();
      go && go->activeInHierarchy() && go->name() == name && name.find('/') == std::string::npos)
    return go;
  // A failed search stores null, so the next call searches again and can find a receiver that
  // appears later.
  GameObject* go = GameObject::Find(name);
  receiver_.Reset(go);
  return go;
}

// Looks for the animator on the receiver or below it, as SendFloat does, whereas PlayAnim accepts
// only one on the receiver itself.
void AnimatorEvent::SendTrigger(const std::string& trigger, const std::string& receiver) {
  GameObject* go = Receiver(receiver);
  if (!go || trigger.empty()) return;
  if (Animator* a = go->GetComponentInChildren<Animator>()) a->SetTrigger(trigger);
}

void AnimatorEvent::SendFloat(const std::string& parameter, const std::string& receiver, float value) {
  GameObject* go = Receiver(receiver);
  if (!go || parameter.empty()) return;
  if (Animator* a = go->GetComponentInChildren<Animator>()) a->SetFloat(parameter, value);
}

void AnimatorEvent::PlayAnim(const std::string& anim, const std::string& receiver) {
  GameObject* go = Receiver(receiver);
  if (!go || anim.empty()) return;
  if (Animator* a = go->GetComponent<Animator>()) a->Play(anim);
}

void AnimatorEvent::SendMessageTo(const std::string& msg, const std::string& receiver) {
  GameObject* go = Receiver(receiver);
  if (!go || msg.empty()) return;
  SendMessage(msg, go);
}

void AnimatorEvent::SendMessageWithSenderTo(const std::string& msg, const std::string& receiver, Animator* sender) {
  GameObject* go = Receiver(receiver);
  if (!go || msg.empty()) return;
  SendMessageWithSender(msg, go, sender);
}

// Starts at the animator's own object and climbs to the root, so each level gets the message, not
// just the direct parent.
void AnimatorEvent::SendMessageToParent(const std::string& msg, Animator* sender) {
  if (!sender) return;
  for (Transform* t = sender->transform(); t; t = t->parent()) SendMessageWithSender(msg, t->gameObject(), sender);
}

// Needs a non-null animator, which DoAction checks before calling this and AutoMessageWithFloat.
void AnimatorEvent::AutoMessage(const std::string& msg, Animator* animator) { SendMessage(msg, animator->gameObject()); }

void AnimatorEvent::AutoMessageWithFloat(const std::string& msg, Animator* animator, float value) {
  SendMessageWithFloat(msg, animator->gameObject(), value);
}

void AnimatorEvent::Send3DAudioEvent(const std::string&, const std::string&) {}
void AnimatorEvent::Send3DAudioEvent(const std::string&, Animator*) {}

void AnimatorEvent::SendMessage(const std::string& msg, GameObject* receiver) {
  if (receiver) receiver->SendMessage(msg);
}

void AnimatorEvent::SendMessageWithFloat(const std::string& msg, GameObject* receiver, float value) {
  if (receiver) receiver->SendMessage(msg, std::any(value));
}

void AnimatorEvent::SendMessageWithSender(const std::string& msg, GameObject* receiver, Animator* sender) {
  // The payload's type is exactly Animator*, even for a null sender, and std::any converts
  // nothing, so a handler has to read it as that type.
  if (receiver) receiver->SendMessage(msg, std::any(sender));
}

namespace {
std::string Lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char may hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}
}  // namespace

// List order decides: a record "jump" placed before "jumphigh" also takes the argument
// "JumpHigh_01". The result points into dataList, so changing the list can leave it dangling.
const AnimatorEventData::Data* AnimatorEventData::GetData(const std::string& key) const {
  const std::string wanted = Lower(key);
  for (const Data& d : dataList)
    if (wanted.find(Lower(d.key)) != std::string::npos) return &d;
  for (const Data& d : dataList)
    if (d.key == "default") return &d;
  return nullptr;
}

void Public::Start() {
  HitBox::OnFailedJump.Add(this, &Public::HandleOnFailedJump);
  subscribed_ = true;
  anim = GetComponent<Animator>();
  if (anim) anim->SetBool("dead", false);
}

void Public::OnDestroy() {
  // The event is not owned by this component, so the handler has to be taken off before the object
  // goes. The flag covers destruction without a preceding Start.
  if (subscribed_) HitBox::OnFailedJump.Remove(this, &Public::HandleOnFailedJump);
  subscribed_ = false;
}

void Public::HandleOnFailedJump(HitCollider::HitContext) {
  if (anim) anim->SetBool("dead", true);
}
