// Animator state behaviours that reach the rest of the scene at given moments of a state (set a
// trigger or float elsewhere, send a named message, play a state), configured by data instead of
// code per animation; keyed records of such settings; and the spectator's reaction to a failed
// jump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Animator.h"
#include "engine/Object.h"
#include "jumper/HitCollider.h"

class AnimatorEvent : public engine::StateMachineBehaviour {
 public:
  enum class OnEvent : int32_t { OnEnterState = 0, OnExitState = 1, OnNormalizedTime = 2, OnDestroy = 3, OnTimed = 4, Null = 5 };
  enum class DirectorActionType : int32_t {
    None = 0,
    SendAnimatorParameter = 1,
    SendMessage = 2,
    SendPlayMakerEvent = 3,
    AutoMessage = 4,
    ResetTrigger = 5,
    PlayAnim = 6,
    SendAnimatorFloat = 7,
    SendAudioEvent = 8,
    Send3DAudioEvent = 9,
    SendMessageWithSender = 10,
    SendMessageToParent = 11,
    AutoMessageWithFloat = 12,
  };

  OnEvent onEvent = OnEvent::OnEnterState;
  DirectorActionType action = DirectorActionType::None;
  std::string receiverName;
  std::string actionName;
  float floatValue = 0.f;
  float delay = 0.f;
  bool loopable = false;
  float delayOnEnter = 0.f;
  int32_t loopsOnEnter = 1;
  bool delayedEventCalled = false;
  std::string description = "Comment here this event's purpose.";
  bool canDoAction = true;
  float startTime = 0.f;

  void OnStateEnter(engine::Animator& animator, const engine::AnimatorStateInfo& info, int layer) override;
  void OnStateUpdate(engine::Animator& animator, const engine::AnimatorStateInfo& info, int layer) override;
  void OnStateExit(engine::Animator& animator, const engine::AnimatorStateInfo& info, int layer) override;
  void OnDestroy() override;

  // Performs the configured action once (no animator: only on destruction).
  void DoAction(engine::Animator* animator);
  // Performs it after delayOnEnter seconds of real time and repeats by `loops` (1 or 0 once, n
  // times, -1 until the state is left).
  void DoDelayedAction(engine::Animator& animator, float delay, int32_t loops);

  void SendTrigger(const std::string& trigger, const std::string& receiverName);
  void SendFloat(const std::string& trigger, const std::string& receiverName, float value);
  void PlayAnim(const std::string& anim, const std::string& receiverName);
  void SendMessageTo(const std::string& msg, const std::string& receiverName);
  void SendMessageWithSenderTo(const std::string& msg, const std::string& receiverName, engine::Animator* sender);
  void SendMessageToParent(const std::string& msg, engine::Animator* sender);
  void AutoMessage(const std::string& msg, engine::Animator* animator);
  void AutoMessageWithFloat(const std::string& msg, engine::Animator* animator, float value);
  void Send3DAudioEvent(const std::string& eventName, const std::string& receiverName);
  void Send3DAudioEvent(const std::string& eventName, engine::Animator* animator);
  static void SendMessage(const std::string& msg, engine::GameObject* receiver);
  static void SendMessageWithFloat(const std::string& msg, engine::GameObject* receiver, float value);
  static void SendMessageWithSender(const std::string& msg, engine::GameObject* receiver, engine::Animator* sender);

 private:
  // The active object of that name or path.
  engine::GameObject* Receiver(const std::string& name);
  engine::Handle<engine::GameObject> receiver_;
  // The pending repeat of OnEnterState lives in the deferred actions: it holds the animator by a
  // weak handle, so a repeat whose animator (and so this behaviour) is gone does nothing.
  void ScheduleRepeat(engine::Handle<engine::Animator> animator, float delay, int32_t loops, float due);
};

// Keyed records of AnimatorEvent settings.
class AnimatorEventData {
 public:
  struct Data {
    std::string key;
    AnimatorEvent::OnEvent onEvent = AnimatorEvent::OnEvent::OnEnterState;
    AnimatorEvent::DirectorActionType action = AnimatorEvent::DirectorActionType::None;
    std::string receiverName;
    std::string actionName;
    float floatValue = 0.f;
    float delay = 0.f;
    bool loopable = false;
    float delayOnEnter = 0.f;
    int32_t loopsOnEnter = 1;
  };
  std::vector<Data> dataList;

  // The first record whose key, lower-cased, is contained in the lower-cased argument; else the
  // record keyed exactly "default"; else nothing.
  const Data* GetData(const std::string& key) const;
};

// On an animated spectator: its animator's bool "dead" turns true on the first failed jump and
// stays so for the scene's life (a rewound run does not bring it back).
class Public : public engine::Component {
 public:
  engine::Handle<engine::Animator> anim;

  void Start() override;
  void OnDestroy() override;
  void HandleOnFailedJump(HitCollider::HitContext hitContext);

 private:
  bool subscribed_ = false;
};
