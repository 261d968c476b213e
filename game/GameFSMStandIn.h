// STAND-IN, to be replaced by the game state machine (game/GameFSM.h): only the members the game
// states use, with the smallest stand-ins for the jump controller, failure detection, time
// recorder, tutorial script and feedback players, so the states can be built and checked before
// those exist. The helper types live in namespace standin so they never clash with the real ones.
#pragma once

#include "engine/Object.h"
#include "engine/Routine.h"
#include "game/GameStates.h"

namespace standin {
struct HitBox {
  bool detectHits = false;
};
struct Launch {
  HitBox hitboxStandIn;
  HitBox* hitbox = &hitboxStandIn;
};
struct FeedbackPlayer {
  int playCalls = 0;
  int resumeCalls = 0;
  void PlayFeedbacks() { ++playCalls; }
  void ResumeFeedbacks() { ++resumeCalls; }
};
struct ReTime {
  int rewindCalls = 0;
  void StartTimeRewind() { ++rewindCalls; }
};
// The tutorial sequencer: Sequence() runs over several frames; `steps` counts the frames it ran.
class TutorialScript : public engine::Component {
 public:
  bool isInit = false;
  int steps = 0;
  bool completed = false;
  float length = 5.f;
  bool WantsUpdate() const override { return false; }
  engine::Routine Sequence() {
    isInit = true;
    float t = 0.f;
    while (t < length) {
      ++steps;
      t += 0.1f;
      co_await engine::WaitForSeconds{0.1f};
    }
    completed = true;
  }
};
}  // namespace standin

class GameFSM : public FSM {
 public:
  StartState startState;
  PlayState playState;
  GameoverState gameoverState;
  RewindState rewindState;
  TutorialState tutorialState;

  standin::Launch* launchScript = nullptr;
  standin::TutorialScript* tutorialScript = nullptr;
  standin::FeedbackPlayer* diePlayer = nullptr;
  standin::FeedbackPlayer* burnPlayer = nullptr;
  standin::FeedbackPlayer* rewindFX = nullptr;
  standin::ReTime* reTime = nullptr;

  int stopPlayRuns = 0;
  // Run when a run fails (the real one drops the ragdoll and plays the game-over music).
  engine::Routine StopPlay() {
    ++stopPlayRuns;
    co_await engine::WaitForSeconds{1.5f};
  }
};
