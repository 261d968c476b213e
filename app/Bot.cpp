#include "app/Bot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "content/DataFiles.h"
#include "content/Progression.h"
#include "core/UIEvents.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Physics.h"
#include "engine/Random.h"
#include "engine/Time.h"
#include "game/Blackboard.h"
#include "game/GameFSM.h"
#include "game/GameSession.h"
#include "jumper/HitBox.h"
#include "jumper/Launch.h"
#include "ui/GameoverWindow.h"

namespace boundle {

namespace {
GameData::TunedSection<BotTuning> g_tuning("bot");
}  // namespace

BotTuning BotTuning::Parse(const DataNode& b) {
  b.AllowOnly({"targetTilt", "releaseMargin", "minAirTime", "retryDelay", "rewindChance", "centering", "aimError",
               "maxJumps"});
  BotTuning t;
  t.targetTilt = b.Float("targetTilt", t.targetTilt, {0, 90});
  t.releaseMargin = b.Float("releaseMargin", t.releaseMargin, {0, 6.3});
  t.minAirTime = b.Float("minAirTime", t.minAirTime, {0, 10});
  t.retryDelay = b.Float("retryDelay", t.retryDelay, {0, 60});
  t.rewindChance = b.Float("rewindChance", t.rewindChance, {0, 1});
  t.centering = b.Float("centering", t.centering, {0, 10});
  t.aimError = b.Float("aimError", t.aimError, {0, 3.2});
  t.maxJumps = b.Int("maxJumps", t.maxJumps, {1, 1000000});
  return t;
}

const BotTuning& BotTuning::Get() { return g_tuning.Get(); }

namespace {
constexpr double kTwoPi = 6.283185307179586;
engine::Handle<AutoplayBot> g_bot;

// Where the bot touches the screen: its middle on the portrait reference screen.
const engine::Vector2 kTouch{540.f, 960.f};

// The angle of the jumper about the world z axis: 0 upright, growing with positive spin.
double AngleOf(const engine::Transform& t) {
  const engine::Vector3 up = t.up();
  return std::atan2(-double(up.x), double(up.y));
}
}  // namespace

std::string AutoplayBot::Line(const RunResult& r) {
  return "run " + std::to_string(r.run) + ": jumps " + std::to_string(r.jumps) + ", score " + std::to_string(r.score) +
         ", context " + std::string(HitCollider::ToString(r.context));
}

void AutoplayBot::Awake() {
  HitBox::OnFailedJump.Add(this, &AutoplayBot::HandleOnFailedJump);
  Launch::OnPerformedJump.Add(this, &AutoplayBot::HandleOnPerformedJump);
  // A player who has seen the tutorial: every run is a normal run.
  if (!Progression::IsTutorialCompleted()) Progression::CompleteTutorial();
}

void AutoplayBot::OnDestroy() {
  HitBox::OnFailedJump.Remove(this, &AutoplayBot::HandleOnFailedJump);
  Launch::OnPerformedJump.Remove(this, &AutoplayBot::HandleOnPerformedJump);
  SetHold(false);
}

void AutoplayBot::HandleOnFailedJump(HitCollider::HitContext context) { lastContext_ = context; }

void AutoplayBot::HandleOnPerformedJump() { sinceTakeOff_ = 0.f; }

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

void AutoplayBot::Update() {
  const float dt = engine::Time::deltaTime();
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
    if (fsm->launchScript) Steer(*fsm->launchScript);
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

// Holds while letting go now would land the jumper short of the upright pose it aims for, in
// the direction the flip torque turns it. Each frame it predicts, from the height and the
// vertical speed, the time left before touch-down, and from the spin and the angular drag the
// angle the jumper would land at if it let go now, and at most if it held on.
void AutoplayBot::Steer(Launch& launch) {
  engine::Rigidbody* rb = launch.playerRigidBody.get();
  if (!rb || rb->isKinematic() || !launch.playing) {
    SetHold(false);
    return;
  }
  const BotTuning& tuning = BotTuning::Get();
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
  const double theta = lastAngle_;
  const double omega = rb->angularVelocity().z;
  const double g = std::abs(engine::Physics::gravity().y);
  const double step = engine::Time::fixedDeltaTime();
  const double drag = rb->angularDrag();
  const double inertia = std::max(1e-4f, rb->inertiaTensor().z);
  const double alpha = launch.torqueAmmount / inertia;

  // Time to touch-down: the centre of mass falls back to its height over the foot.
  const engine::Vector3 com = rb->worldCenterOfMass();
  const double comOverFoot = glm::length(com - launch.transform()->position());
  const double h = std::max(0.0, double(com.y) - comOverFoot);
  const double vy = rb->velocity().y;
  const double airLeft = (vy + std::sqrt(std::max(0.0, vy * vy + 2.0 * g * h))) / g;

  const int steps = int(std::ceil(airLeft / step));
  const double r = std::max(0.0, 1.0 - drag * step);
  const double s = launch.torqueDirection.z >= 0.f ? 1.0 : -1.0;
  // Landing angle if let go now, if held one step more, and if held until touch-down.
  double wRel = omega, thRel = theta, wHold = omega, thHold = theta;
  double wRel1 = (omega + s * alpha * step) * r, thRel1 = theta + wRel1 * step;
  for (int i = 0; i < steps && i < 400; ++i) {
    wRel *= r;
    thRel += wRel * step;
    wHold = (wHold + s * alpha * step) * r;
    thHold += wHold * step;
    if (i > 0) {
      wRel1 *= r;
      thRel1 += wRel1 * step;
    }
  }
  // Past the run's intended end the bot flips on and on until it crashes.
  Blackboard* bb = Blackboard::HasInstance() ? Blackboard::Instance() : nullptr;
  const int jumps = bb && bb->GetCurrentSession() ? bb->GetCurrentSession()->currentJumps : 0;
  if (jumps >= tuning.maxJumps) {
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
  if (!haveTarget_) {
    const double tol = tuning.targetTilt * kTwoPi / 360.0;
    // The first upright pose ahead of where the jumper would land by itself...
    const double kAhead = std::ceil((s * thRel - tol) / kTwoPi);
    target_ = s * kAhead * kTwoPi;
    // ... or a whole flip more when there is air enough to make it.
    const double flip = target_ + s * kTwoPi;
    if (airLeft > tuning.minAirTime && s * (thHold - flip) > tuning.releaseMargin) target_ = flip;
    // A player's hand is not exact: each flight aims a little off.
    if (tuning.aimError > 0.f) target_ += engine::Random::Range(-tuning.aimError, tuning.aimError);
    haveTarget_ = true;
  }
  // Land a little tilted towards the middle of the ground: the bounce throws the jumper along its
  // up axis, so the tilt sets the sideways speed of the next flight.
  const double x = launch.transform()->position().x;
  const double pull = std::clamp(tuning.centering * x * rb->mass() / std::max(0.1f, launch.forceAmmount), -0.15, 0.15);
  const double target = target_ + std::asin(pull);
  // Hold while one more step of torque brings the landing closer to the target.
  SetHold(std::abs(target - thRel1) < std::abs(target - thRel));
}

AutoplayBot* InstallAutoplayBot(int runs) {
  engine::GameObject* go = engine::GameObject::Create("AutoplayBot");
  engine::DontDestroyOnLoad(go);
  auto* bot = go->AddComponent<AutoplayBot>();
  bot->runs = runs;
  g_bot.Reset(bot);
  return bot;
}

bool AutoplayFinished() { return g_bot && g_bot->finished(); }

}  // namespace boundle
