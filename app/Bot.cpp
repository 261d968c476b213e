#include "app/Bot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "content/DataFiles.h"
#include "content/Progression.h"
#include "core/UIEvents.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Prefs.h"
#include "engine/Physics.h"
#include "engine/Prefs.h"
#include "engine/Random.h"
#include "engine/Time.h"
#include "engine/UI.h"
#include "game/Blackboard.h"
#include "game/GameFSM.h"
#include "game/GameSession.h"
#include "game/SplashFSM.h"
#include "jumper/HitBox.h"
#include "jumper/Launch.h"
#include "ui/GameoverWindow.h"
#include "ui/RateUsPopup.h"

namespace boundle {

namespace {
GameData::TunedSection<BotTuning> g_tuning("bot");
}  // namespace

BotTuning BotTuning::Parse(const DataNode& b) {
  b.AllowOnly({"targetTilt", "releaseMargin", "minAirTime", "retryDelay", "rewindChance", "centering", "aimError",
               "maxJumps", "humanPressMean", "humanPressDeviation", "humanReleaseDeviation"});
  BotTuning t;
  t.targetTilt = b.Float("targetTilt", t.targetTilt, {0, 90});
  t.releaseMargin = b.Float("releaseMargin", t.releaseMargin, {0, 6.3});
  t.minAirTime = b.Float("minAirTime", t.minAirTime, {0, 10});
  t.retryDelay = b.Float("retryDelay", t.retryDelay, {0, 60});
  t.rewindChance = b.Float("rewindChance", t.rewindChance, {0, 1});
  t.centering = b.Float("centering", t.centering, {0, 10});
  t.aimError = b.Float("aimError", t.aimError, {0, 3.2});
  t.maxJumps = b.Int("maxJumps", t.maxJumps, {1, 1000000});
  t.humanPressMean = b.Float("humanPressMean", t.humanPressMean, {0, 2});
  t.humanPressDeviation = b.Float("humanPressDeviation", t.humanPressDeviation, {0, 1});
  t.humanReleaseDeviation = b.Float("humanReleaseDeviation", t.humanReleaseDeviation, {0, 1});
  return t;
}

const BotTuning& BotTuning::Get() { return g_tuning.Get(); }

namespace {
constexpr double kTwoPi = 6.283185307179586;
engine::Handle<AutoplayBot> g_bot;

// Hands the frame start to the bot: its pointer is then reported before the frame latches input.
class AutoplayInput : public engine::System {
 public:
  engine::Handle<AutoplayBot> bot;
  void FrameStart(float) override {
    if (AutoplayBot* b = bot.get(); b && b->isActiveAndEnabled()) b->FrameStart();
  }
};

// Where the bot touches the screen: its middle on the portrait reference screen.
const engine::Vector2 kTouch{540.f, 960.f};

// The angle of the jumper about the world z axis: 0 upright, growing with positive spin.
double AngleOf(const engine::Transform& t) {
  const engine::Vector3 up = t.up();
  return std::atan2(-double(up.x), double(up.y));
}

// A normal draw (Box-Muller over the seeded uniform source).
double Normal(double mean, double deviation) {
  if (deviation <= 0.0) return mean;
  const double u1 = std::max(1e-12, double(engine::Random::Value()));
  const double u2 = double(engine::Random::Value());
  return mean + deviation * std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
}
}  // namespace

AutoplayBot::Mode AutoplayBot::ParseMode(const std::string& name) {
  if (name == "human") return Mode::Human;
  if (name == "idle") return Mode::Idle;
  return Mode::Expert;
}

std::string AutoplayBot::Line(const RunResult& r) {
  return "run " + std::to_string(r.run) + ": jumps " + std::to_string(r.jumps) + ", score " + std::to_string(r.score) +
         ", context " + std::string(HitCollider::ToString(r.context));
}

void AutoplayBot::Awake() {
  HitBox::OnFailedJump.Add(this, &AutoplayBot::HandleOnFailedJump);
  Launch::OnPerformedJump.Add(this, &AutoplayBot::HandleOnPerformedJump);
  engine::Engine::Get().GetSystem<AutoplayInput>().bot.Reset(this);
  // A player who has accepted the terms and seen the tutorial: every run is a normal run.
  if (engine::PlayerPrefs::GetInt(SplashFSM::kAcceptedTerms, 0) != 1)
    engine::PlayerPrefs::SetInt(SplashFSM::kAcceptedTerms, 1);
  if (!Progression::IsTutorialCompleted()) Progression::CompleteTutorial();
}

void AutoplayBot::OnDestroy() {
  HitBox::OnFailedJump.Remove(this, &AutoplayBot::HandleOnFailedJump);
  Launch::OnPerformedJump.Remove(this, &AutoplayBot::HandleOnPerformedJump);
  SetHold(false);
}

void AutoplayBot::HandleOnFailedJump(HitCollider::HitContext context) { lastContext_ = context; }

void AutoplayBot::HandleOnPerformedJump() {
  if (GameFSM* fsm = fsm_.get(); fsm && fsm->launchScript)
    if (engine::Rigidbody* rb = fsm->launchScript->playerRigidBody.get())
      engine::Log::Debug("bot: take-off {:.1f} s after the last, tilt {:.1f} deg, spin {:.2f} rad/s, x {:.2f} m",
                         sinceTakeOff_, AngleOf(*fsm->launchScript->transform()) * 360.0 / kTwoPi,
                         rb->angularVelocity().z, fsm->launchScript->transform()->position().x);
  sinceTakeOff_ = 0.f;
  if (mode == Mode::Human) {
    const BotTuning& tuning = BotTuning::Get();
    humanPressed_ = false;
    humanPressAt_ = float(std::max(0.0, Normal(tuning.humanPressMean, tuning.humanPressDeviation)));
  }
}

void AutoplayBot::SetHold(bool on) {
  if (on == holding_) return;
  holding_ = on;
  engine::Input::ReportPointer(on, kTouch);
}

void AutoplayBot::Raise(const char* eventName) {
  if (!Blackboard::HasInstance()) return;
  Blackboard* bb = Blackboard::Instance();
  if (bb && bb->events) bb->events->RaiseEventWithName(eventName);
}

engine::GameObject* AutoplayBot::PopupAnswer(bool* popupUp) {
  *popupUp = false;
  if (!rateUs_) rateUs_.Reset(engine::FindObjectOfType<RateUsPopup>(true));
  RateUsPopup* popup = rateUs_.get();
  if (!popup || !popup->gameObject()->activeInHierarchy()) return nullptr;
  *popupUp = true;
  // The question is put off ("Later"); the thanks that follow a rating are closed ("OK").
  const char* path = nullptr;
  engine::GameObject* panel = nullptr;
  if (popup->rateUs && popup->rateUs->activeInHierarchy()) {
    panel = popup->rateUs.get();
    path = "Card/Later";
  } else if (popup->thanks && popup->thanks->activeInHierarchy()) {
    panel = popup->thanks.get();
    path = "Card/Close";
  }
  engine::Transform* button = panel ? panel->transform()->Find(path) : nullptr;
  return button && button->gameObject()->activeInHierarchy() ? button->gameObject() : nullptr;
}

void AutoplayBot::Update() {
  const float dt = engine::Time::deltaTime();
  if (tapping_) {  // a tap lasts one frame: let go where it pressed
    tapping_ = false;
    engine::Input::ReportPointer(false, tapAt_);
    stateTime_ = 0.f;  // looks at what the tap did before the next step
    return;
  }
  sinceTakeOff_ += dt;
  if (!fsm_) fsm_.Reset(engine::FindObjectOfType<GameFSM>());
  GameFSM* fsm = fsm_.get();
  if (!fsm) {
    SetHold(false);
    return;
  }
  const void* state = fsm->currentState;
  if (state != lastState_) {
    lastState_ = state;
    stateTime_ = 0.f;
  } else {
    stateTime_ += engine::Time::unscaledDeltaTime();
  }
  const BotTuning& tuning = BotTuning::Get();

  if (state == &fsm->startState) {
    SetHold(false);
    if (finished_ || started_ >= runs) return;
    // A popup over the menu is answered first, half a second after it is seen.
    bool popupUp = false;
    engine::GameObject* answer = PopupAnswer(&popupUp);
    if (popupUp) {
      if (answer && stateTime_ >= 0.5f) {
        const auto* rect = answer->GetComponent<engine::RectTransform>();
        tapAt_ = rect ? rect->ScreenRect().center() : kTouch;
        tapping_ = true;
        ++popupsAnswered_;
        engine::Input::ReportPointer(true, tapAt_);
      }
      return;
    }
    if (stateTime_ >= 0.5f) {
      ++started_;
      runOpen_ = true;
      haveAngle_ = false;
      lastContext_ = HitCollider::HitContext::None;
      Raise("Menu.Start");
    }
    return;
  }
  if (state == &fsm->playState || state == &fsm->tutorialState) {
    if (!fsm->launchScript || mode == Mode::Idle) SetHold(false);
    else if (mode == Mode::Human) SteerHuman(*fsm->launchScript);
    // The expert steers at the start of the next frame (FrameStart).
    return;
  }
  SetHold(false);
  if (state != &fsm->gameoverState || !runOpen_ || stateTime_ < tuning.retryDelay) return;

  Blackboard* bb = Blackboard::HasInstance() ? Blackboard::Instance() : nullptr;
  GameSession* session = bb ? bb->GetCurrentSession() : nullptr;
  if (tuning.rewindChance > 0.f && engine::Random::Range(0.f, 1.f) < tuning.rewindChance) {
    if (auto* window = engine::FindObjectOfType<GameoverWindow>()) {
      stateTime_ = 0.f;
      window->RewindButton();
      if (fsm->currentState != &fsm->gameoverState) return;  // the video was watched: time runs back
    }
  }
  RunResult r;
  r.run = int(results_.size()) + 1;
  r.jumps = session ? session->currentJumps : 0;
  r.score = GameSession::CalculateScore(r.jumps);
  r.context = lastContext_;
  results_.push_back(r);
  runOpen_ = false;
  if (print) {
    std::printf("%s\n", Line(r).c_str());
    std::fflush(stdout);
  }
  if (onRunFinished) onRunFinished(r);
  Raise("Menu.Retry");
  fsm_.Reset();
  lastState_ = nullptr;
  if (int(results_.size()) >= runs) finished_ = true;
}

// The flight as the bot sees it: angle and spin now, and how they go on step by step to the
// touch-down.
struct AutoplayBot::Flight {
  double theta = 0.0, omega = 0.0;  // unwrapped angle (rad) and spin (rad/s) about z
  double s = 1.0;                   // the direction the flip torque turns
  const Launch* launch = nullptr;   // its flip torque, for the spin a hold gives
  double inertia = 1.0;             // about z
  double r = 1.0;                   // what the angular drag leaves of the spin each step
  double step = 0.02;
  int steps = 0;                    // physics steps to touch-down
  double airLeft = 0.0;             // seconds to touch-down

  // The landing angle when the pointer is held for `hold` more steps and then let go. The sums
  // are the physics step's: the torque's spin first, the pose moved on with it, then the drag's
  // share of the spin taken off.
  double LandingAfterHolding(int hold) const {
    double w = omega, th = theta;
    const int n = std::min(steps, 400), held = std::min(hold, n);
    int i = 0;
    for (; i < held; ++i) {
      w += s * launch->FlipTorque(float(s * w)) / inertia * step;
      th += w * step;
      w *= r;
    }
    for (; i < n; ++i) {  // let go: the drag alone
      th += w * step;
      w *= r;
    }
    return th;
  }
};

// Each frame the bot predicts, from the height and the vertical speed, the time left before
// touch-down, and from the spin and the angular drag the angle the jumper would land at for a
// given hold.
bool AutoplayBot::Observe(Launch& launch, Flight& f) {
  engine::Rigidbody* rb = launch.playerRigidBody.get();
  if (!rb || rb->isKinematic() || !launch.playing) return false;
  // Unwrapped angle: the raw angle is in (-pi, pi]; add the turns it made.
  const double raw = AngleOf(*launch.transform());
  if (!haveAngle_) {
    lastAngle_ = raw;
    haveAngle_ = true;
  } else {
    double d = raw - std::remainder(lastAngle_, kTwoPi);
    d = std::remainder(d, kTwoPi);
    lastAngle_ += d;
  }
  f.theta = lastAngle_;
  f.omega = rb->angularVelocity().z;
  const double g = std::abs(engine::Physics::gravity().y);
  f.step = engine::Time::fixedDeltaTime();
  f.inertia = std::max(1e-4f, rb->inertiaTensor().z);
  f.launch = &launch;
  // Time to touch-down: the centre of mass falls back to its height over the foot.
  const engine::Vector3 com = rb->worldCenterOfMass();
  const double comOverFoot = glm::length(com - launch.transform()->position());
  const double h = std::max(0.0, double(com.y) - comOverFoot);
  const double vy = rb->velocity().y;
  f.airLeft = (vy + std::sqrt(std::max(0.0, vy * vy + 2.0 * g * h))) / g;
  // The contact is found at the start of the step after the one that brings the foot down, and
  // the bounce takes the pose that step ends in: one step more.
  f.steps = int(std::ceil(f.airLeft / f.step)) + 1;
  f.r = std::max(0.0, 1.0 - double(rb->angularDrag()) * f.step);
  f.s = launch.torqueDirection.z >= 0.f ? 1.0 : -1.0;
  return true;
}

void AutoplayBot::FrameStart() {
  if (mode != Mode::Expert || tapping_) return;
  GameFSM* fsm = fsm_.get();
  if (!fsm || (fsm->currentState != &fsm->playState && fsm->currentState != &fsm->tutorialState)) return;
  if (!fsm->launchScript) return;  // Update lets go
  // A frame without a physics step moves nothing: the hold stays as it is.
  const int steps = engine::Time::fixedStepsThisFrame();
  if (steps == 0) return;
  Steer(*fsm->launchScript, steps);
  plan_ = Plan{engine::Time::frameCount(), steps, holding_};
}

// Holds while holding through this frame's steps brings the landing closer to the upright pose it
// aims for than letting go now.
void AutoplayBot::Steer(Launch& launch, int steps) {
  Flight f;
  if (!Observe(launch, f)) {
    SetHold(false);
    return;
  }
  const BotTuning& tuning = BotTuning::Get();
  // Past the run's intended end the bot flips on and on until it crashes.
  Blackboard* bb = Blackboard::HasInstance() ? Blackboard::Instance() : nullptr;
  const int jumps = bb && bb->GetCurrentSession() ? bb->GetCurrentSession()->currentJumps : 0;
  if (jumps >= (maxJumps > 0 ? maxJumps : tuning.maxJumps)) {
    SetHold(sinceTakeOff_ > 0.25f);
    return;
  }
  // The torque direction is chosen 0.2 s after the touch-down: wait for it, then choose once
  // per flight the upright pose to land in.
  if (sinceTakeOff_ < 0.25f) {
    haveTarget_ = false;
    SetHold(false);
    return;
  }
  const double thRel = f.LandingAfterHolding(0);
  if (!haveTarget_) {
    const double tol = tuning.targetTilt * kTwoPi / 360.0;
    const double thHold = f.LandingAfterHolding(f.steps);
    // The first upright pose ahead of where the jumper would land by itself...
    const double kAhead = std::ceil((f.s * thRel - tol) / kTwoPi);
    target_ = f.s * kAhead * kTwoPi;
    // ... or a whole flip more when there is air enough to make it.
    const double flip = target_ + f.s * kTwoPi;
    if (f.airLeft > tuning.minAirTime && f.s * (thHold - flip) > tuning.releaseMargin) target_ = flip;
    // A player's hand is not exact: each flight aims a little off.
    if (tuning.aimError > 0.f) target_ += engine::Random::Range(-tuning.aimError, tuning.aimError);
    haveTarget_ = true;
  }
  // Land a little tilted towards the middle of the ground: the bounce throws the jumper along its
  // up axis, so the tilt sets the sideways speed of the next flight.
  engine::Rigidbody* rb = launch.playerRigidBody.get();
  const double x = launch.transform()->position().x;
  const double pull = std::clamp(tuning.centering * x * rb->mass() / std::max(0.1f, launch.forceAmmount), -0.15, 0.15);
  const double target = target_ + std::asin(pull);
  // A decision holds for every step of this frame.
  SetHold(std::abs(target - f.LandingAfterHolding(steps)) < std::abs(target - thRel));
}

// A newcomer's flight: one flip a bounce. The press comes late by a random amount after
// take-off; then it watches the flip and lets go when the landing looks right, off by a random
// amount drawn at the press (early or late).
void AutoplayBot::SteerHuman(Launch& launch) {
  Flight f;
  if (!Observe(launch, f)) {
    SetHold(false);
    return;
  }
  const BotTuning& tuning = BotTuning::Get();
  if (!humanPressed_) {
    if (sinceTakeOff_ < humanPressAt_) {
      SetHold(false);
      return;
    }
    humanPressed_ = true;
    humanAimSign_ = 0.0;
    humanIdealAt_ = -1.f;
    humanReleaseOffset_ = float(Normal(0.0, tuning.humanReleaseDeviation));
    SetHold(true);
    return;
  }
  if (!holding_) return;
  // One whole flip past the upright pose nearest to where it would land by itself, in the
  // direction the torque turns it (chosen again if the torque turns the other way); when even a
  // hold to the touch-down cannot bring that round, the upright pose just ahead of it.
  if (f.s != humanAimSign_) {
    humanAimSign_ = f.s;
    const double alone = f.LandingAfterHolding(0);
    humanTarget_ = f.s * kTwoPi * (std::round(f.s * alone / kTwoPi) + 1.0);
    if (f.s * (f.LandingAfterHolding(f.steps) - humanTarget_) < 0.0)
      humanTarget_ = f.s * kTwoPi * std::ceil(f.s * alone / kTwoPi);
  }
  // The hold that would land it nearest to upright, from now.
  int best = 0;
  double bestMiss = std::abs(humanTarget_ - f.LandingAfterHolding(0));
  for (int k = 1; k <= f.steps; ++k) {
    const double miss = std::abs(humanTarget_ - f.LandingAfterHolding(k));
    if (miss < bestMiss) {
      bestMiss = miss;
      best = k;
    }
  }
  const double left = best * f.step;  // seconds of holding still needed
  if (humanReleaseOffset_ < 0.f) {
    if (left <= -humanReleaseOffset_) SetHold(false);
    return;
  }
  if (left <= 0.0 && humanIdealAt_ < 0.f) humanIdealAt_ = sinceTakeOff_;
  if (humanIdealAt_ >= 0.f && sinceTakeOff_ >= humanIdealAt_ + humanReleaseOffset_) SetHold(false);
}

AutoplayBot* InstallAutoplayBot(int runs, AutoplayBot::Mode mode) {
  engine::GameObject* go = engine::GameObject::Create("AutoplayBot");
  engine::DontDestroyOnLoad(go);
  auto* bot = go->AddComponent<AutoplayBot>();
  bot->runs = runs;
  bot->mode = mode;
  g_bot.Reset(bot);
  return bot;
}

bool AutoplayFinished() { return g_bot && g_bot->finished(); }

}  // namespace boundle
