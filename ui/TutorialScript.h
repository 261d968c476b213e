// The first-time tutorial run: time freezes to show an instruction, the player jumps, learns to
// press and hold to flip, is followed through one full flip (the game stands still whenever the
// finger is lifted), freezes again on "Perfect!", and the tutorial is marked completed.
#pragma once

#include "engine/Feedback.h"
#include "engine/Object.h"
#include "engine/Routine.h"

class Launch;

class TutorialScript : public engine::Component {
 public:
  engine::Handle<Launch> launchScript;
  bool isInit = false;
  engine::Handle<engine::TimeScaleManager> timeManager;
  bool waitingForGoodLanding = false;

  static constexpr const char* kMsgStart = "Do as many jumps in a row as you can! Let's jump!";
  static constexpr const char* kMsgHold = "While in the air, press and hold the screen to flip faster.";
  static constexpr const char* kMsgKeepHolding = "Press and hold the screen to flip.";
  static constexpr const char* kMsgPerfect = "Perfect! Now let go to stand upright.";

  void Initialize(Launch* _launchScript);
  engine::Routine Sequence();
  void StartTutorial();
  void StopTutorial();
  void HandleOnPerformedJump();

  void Awake() override;
  void OnDestroy() override;

 private:
  void SetTimeScale(float s);
  // The jumper's right axis against the world's: 1 upright, 0.5 at 60 degrees of turn.
  float RightDot() const;
  // While flipping: lifting the finger freezes the game, pressing again lets it run.
  void InputStep();
  bool subscribed_ = false;
};
