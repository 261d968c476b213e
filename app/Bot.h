// The autoplay bot: plays the game through the primary pointer only, as a player would, deciding
// from the jumper's angle, spin and height when to hold and when to let go. It starts runs by
// raising "Menu.Start" as the start menu's play control does, retries with "Menu.Retry" from the
// game-over window, and prints one line per finished run to standard output. A popup over the
// start menu (the rate-us question) is modal for it as for a player: it first answers "Later"
// with a tap on that button (a tap is not a flip: holding() stays false), then starts the run.
//
//   run <n>: jumps <j>, score <s>, context <None|Burn>
//
// Use (after RegisterGameContent and before the first scene loads):
//   boundle::InstallAutoplayBot(5);          // a persistent object with the bot
//   ... engine.Tick(dt) until boundle::AutoplayFinished() ...
// The bot marks the tutorial as done, so every run it plays is a normal run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/Object.h"
#include "jumper/HitCollider.h"

class DataNode;
class GameFSM;
class Launch;
class RateUsPopup;

namespace boundle {

// The bot's skill, from the "bot" section of data/tuning.json (a bad value stops the start).
struct BotTuning {
  float targetTilt = 20.f;      // degrees: a landing this far past upright still counts as upright
  float releaseMargin = 0.25f;  // radians of turn left to the drag when the bot lets go
  float minAirTime = 1.0f;      // seconds of air left needed to start a flip
  float retryDelay = 2.5f;      // seconds on the game-over window before a retry
  float rewindChance = 0.f;     // share of failed runs the bot rewinds (0: none)
  float centering = 0.15f;      // sideways speed (m/s) per metre from the middle the bot aims for
  float aimError = 0.35f;       // radians: each flight's aim is off by up to this much
  int maxJumps = 80;            // the bot stops landing well after this many jumps
  // The human mode: it presses this long after take-off (seconds, normal draws: mean and
  // standard deviation) and lets go off the right moment by a normal draw of this deviation.
  float humanPressMean = 0.18f;
  float humanPressDeviation = 0.05f;
  float humanReleaseDeviation = 0.04f;

  static BotTuning Parse(const DataNode& section);
  // The values of the loaded game data; the defaults above while no data is loaded.
  static const BotTuning& Get();
};

class AutoplayBot : public engine::Component {
 public:
  struct RunResult {
    int run = 0;
    int jumps = 0;
    int score = 0;
    HitCollider::HitContext context = HitCollider::HitContext::None;
  };

  // How it plays: expert (predicts each landing and holds while that brings it closer to
  // upright), human (one flip a bounce, with a newcomer's timing: the press comes late by a
  // random amount and the release is off by one) or idle (never touches the screen).
  enum class Mode { Expert, Human, Idle };
  // "expert", "human" or "idle"; anything else is expert.
  static Mode ParseMode(const std::string& name);

  Mode mode = Mode::Expert;
  int runs = 5;         // runs to play
  int maxJumps = 0;     // a run is ended on purpose after this many jumps (0: the tuning's)
  bool print = true;    // one line per finished run on standard output
  // Called with every finished run (after the line is printed).
  std::function<void(const RunResult&)> onRunFinished;

  const std::vector<RunResult>& results() const { return results_; }
  bool finished() const { return finished_; }
  bool holding() const { return holding_; }
  // Popups the bot has answered with a tap.
  int popupsAnswered() const { return popupsAnswered_; }

  void Awake() override;
  void OnDestroy() override;
  void Update() override;
  // The expert's flight decision, made at the start of each frame: what it reports then reaches
  // exactly that frame's physics steps (Time::fixedStepsThisFrame), so it holds for as many
  // steps as it planned, at any frame rate and with uneven frames.
  void FrameStart();
  // The last flight decision: the frame it was made in, the physics steps that frame runs and
  // whether it holds through them.
  struct Plan {
    long long frame = -1;
    int steps = 0;
    bool hold = false;
  };
  const Plan& lastPlan() const { return plan_; }

  // The line printed for a run.
  static std::string Line(const RunResult& r);

 private:
  void HandleOnFailedJump(HitCollider::HitContext context);
  void HandleOnPerformedJump();
  struct Flight;
  bool Observe(Launch& launch, Flight& f);
  void Steer(Launch& launch, int steps);
  void SteerHuman(Launch& launch);
  void SetHold(bool on);
  void Raise(const char* eventName);
  // The button a player would tap to get a popup over the menu out of the way (nullptr when no
  // popup is up).
  engine::GameObject* PopupAnswer(bool* popupUp);

  engine::Handle<GameFSM> fsm_;
  engine::Handle<RateUsPopup> rateUs_;
  bool tapping_ = false;  // a tap pressed last frame, let go this frame
  engine::Vector2 tapAt_{0.f, 0.f};
  int popupsAnswered_ = 0;
  std::vector<RunResult> results_;
  int started_ = 0;
  bool finished_ = false;
  bool holding_ = false;
  bool runOpen_ = false;
  float stateTime_ = 0.f;
  const void* lastState_ = nullptr;
  HitCollider::HitContext lastContext_ = HitCollider::HitContext::None;
  float sinceTakeOff_ = 10.f;
  double lastAngle_ = 0.0;  // unwrapped angle about z (radians)
  bool haveAngle_ = false;
  Plan plan_;
  bool haveTarget_ = false;
  double target_ = 0.0;  // the angle the bot wants to land at in this flight
  // The human mode's flight: when it presses and when it lets go (seconds after take-off).
  bool humanPressed_ = false;
  float humanPressAt_ = 0.f;
  float humanReleaseOffset_ = 0.f;  // how far off the right moment it lets go (s)
  float humanIdealAt_ = -1.f;       // when the right moment came, for a late release
  double humanAimSign_ = 0.0;
  double humanTarget_ = 0.0;
};

// Puts the bot on a persistent object of its own (it outlives every scene reload).
AutoplayBot* InstallAutoplayBot(int runs, AutoplayBot::Mode mode = AutoplayBot::Mode::Expert);
// True once the installed bot has played all its runs (false when there is none).
bool AutoplayFinished();

}  // namespace boundle
