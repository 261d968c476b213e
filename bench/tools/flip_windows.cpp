// Measures how forgiving a single flip is: the real game scene, headless, the real input path.
// For each jump count (the angular drag the schedule gives at that jump) and each press time
// after take-off it tries hold lengths and records where the jumper lands; it prints, per jump
// count, the press window (the press times from which some hold still lands a full flip within
// the tolerance of upright) and, per press time, the hold window (the hold lengths that do).
//
//   boundle_flip_windows [--jumps 1,10,20] [--press-max 0.5] [--press-step 0.05]
//                        [--hold-step 0.01] [--tolerance 35] [--dt 0.016667] [--data DIR]
//
// Each trial builds the game afresh, starts a run from the menu, and at the first full bounce
// presses at the press time and lets go after the hold, through engine::Input as a player's
// touch would come.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "assets/GameScene.h"
#include "assets/RegisterScenes.h"
#include "content/DataFiles.h"
#include "content/Progression.h"
#include "core/Singleton.h"
#include "core/UIEvents.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Prefs.h"
#include "engine/Random.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "game/Blackboard.h"
#include "game/GameFSM.h"
#include "game/GameParameters.h"
#include "game/GameSession.h"
#include "jumper/HitBox.h"
#include "jumper/Launch.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Trial {
  bool landed = false;  // came down on the pogo (the run went on)
  double angle = 0.0;   // degrees turned from take-off to the next take-off
};

double AngleOf(const engine::Transform& t) {
  const engine::Vector3 up = t.up();
  return std::atan2(-double(up.x), double(up.y));
}

class Runner {
 public:
  explicit Runner(double dt) : dt_(dt) {}

  // One flight at jump `jump` of a run: press `press` s after take-off, hold `hold` s.
  Trial Fly(int jump, double press, double hold) {
    Trial out;
    ResetSingletonsForNewEngine();
    engine::PrefsStore prefs;
    engine::PlayerPrefs::Use(&prefs);
    engine::Random::Seed(1);
    engine::Input::Reset();
    auto engine = std::make_unique<engine::Engine>();
    GameParameters::ResetToTable();
    GameParameters::OnChanged.Clear();
    GameSession::RecentlyBrokenRecordJumps = false;
    engine::SceneManager::ClearRegistry();
    Progression::CompleteTutorial();
    RegisterGameContent();
    engine::SceneManager::LoadSceneAsync(GameScene::kName);

    int takeOffs = 0, fails = 0;
    double sinceTakeOff = 0.0;
    struct Sub {};
    Sub sub;
    Launch::OnPerformedJump.Add(&sub, [&] {
      ++takeOffs;
      sinceTakeOff = 0.0;
    });
    HitBox::OnFailedJump.Add(&sub, [&](HitCollider::HitContext) { ++fails; });

    auto fsm = [] { return engine::FindObjectOfType<GameFSM>(); };
    // The menu, then a run released upright.
    bool started = false;
    double unwrapped = 0.0, last = 0.0, atTakeOff = 0.0;
    bool pressed = false, released = false;
    for (double t = 0; t < 30.0; t += dt_) {
      GameFSM* m = fsm();
      if (!started && m && m->currentState == &m->startState) {
        if (Launch* l = m->launchScript.get()) {
          l->releaseSpinMin = l->releaseSpinMax = 0.f;
          // The schedule sets the drag of jump `jump` at the first take-off.
          l->internalJumpCounter = jump - 1;
        }
        Blackboard::Instance()->events->RaiseEventWithName("Menu.Start");
        started = true;
      }
      if (started && m && m->launchScript) {
        const double raw = AngleOf(*m->launchScript->transform());
        unwrapped += std::remainder(raw - last, 2.0 * kPi);
        last = raw;
        if (takeOffs == 1) {
          if (sinceTakeOff == 0.0) atTakeOff = unwrapped;
          if (!pressed && sinceTakeOff + 1e-9 >= press) {
            engine::Input::ReportPointer(true, {540.f, 960.f});
            pressed = true;
          }
          if (pressed && !released && sinceTakeOff + 1e-9 >= press + hold) {
            engine::Input::ReportPointer(false, {540.f, 960.f});
            released = true;
          }
        }
        if (takeOffs >= 2) {
          out.landed = fails == 0;
          out.angle = std::abs(unwrapped - atTakeOff) * 180.0 / kPi;
          break;
        }
        if (fails > 0) break;
      }
      engine->Tick(dt_);
      sinceTakeOff += engine::Time::deltaTime();
    }
    Launch::OnPerformedJump.Remove(&sub);
    HitBox::OnFailedJump.Remove(&sub);
    engine.reset();
    engine::SceneManager::ClearRegistry();
    engine::Resources::Clear();
    ResetSingletonsForNewEngine();
    engine::PlayerPrefs::Use(nullptr);
    return out;
  }

 private:
  double dt_;
};

std::vector<int> ParseList(const std::string& s) {
  std::vector<int> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(std::atoi(item.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> jumps{1, 10, 20};
  double pressMax = 0.5, pressStep = 0.05, holdStep = 0.01, tolerance = 35.0, dt = 1.0 / 60.0;
  std::string dataDir = GameData::DefaultDataDir().string();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--jumps") jumps = ParseList(v);
    else if (k == "--press-max") pressMax = std::atof(v.c_str());
    else if (k == "--press-step") pressStep = std::atof(v.c_str());
    else if (k == "--hold-step") holdStep = std::atof(v.c_str());
    else if (k == "--tolerance") tolerance = std::atof(v.c_str());
    else if (k == "--dt") dt = std::atof(v.c_str());
    else if (k == "--data") dataDir = v;
    else {
      std::fprintf(stderr, "flip_windows: unknown option '%s'\n", k.c_str());
      return 2;
    }
  }
  engine::Log::SetLevel(engine::LogLevel::Error);
  engine::LogCapture quiet;  // the game's own log lines stay out of the table
  std::string error;
  if (!LoadGameData(dataDir, &error)) {
    std::fprintf(stderr, "flip_windows: %s\n", error.c_str());
    return 2;
  }
  Runner runner(dt);
  std::printf("tolerance %.0f deg, dt %.4f s\n", tolerance, dt);
  std::printf("| jump | drag | press (s) | holds landing a flip (s) | hold window (ms) |\n|---|---|---|---|---|\n");
  for (int jump : jumps) {
    const double t = std::clamp(double(jump) / GameParameters::finalJumpforAngularDrag, 0.0, 1.0);
    const double drag = GameParameters::initialAngularDrag + t * (GameParameters::finalAngularDrag - GameParameters::initialAngularDrag);
    double pressWindow = -1.0;
    double bestHoldWindow = 0.0;
    for (double press = 0.0; press <= pressMax + 1e-9; press += pressStep) {
      // Coarse pass to find the holds that come close to one turn, then every hold step there.
      double lo = -1.0, hi = -1.0;
      double first = -1.0;
      for (double hold = 0.04; hold <= 1.4; hold += 0.04) {
        const Trial tr = runner.Fly(jump, press, hold);
        if (tr.angle > 360.0 - tolerance - 60.0) {
          first = hold;
          break;
        }
      }
      if (first >= 0.0) {
        for (double hold = std::max(0.0, first - 0.04); hold <= first + 0.6; hold += holdStep) {
          const Trial tr = runner.Fly(jump, press, hold);
          const bool good = tr.landed && std::abs(tr.angle - 360.0) <= tolerance;
          if (good) {
            if (lo < 0.0) lo = hold;
            hi = hold;
          } else if (tr.angle > 360.0 + tolerance) {
            break;
          }
        }
      }
      const double width = lo >= 0.0 ? (hi - lo + holdStep) * 1000.0 : 0.0;
      if (lo >= 0.0) {
        pressWindow = press;
        bestHoldWindow = std::max(bestHoldWindow, width);
        std::printf("| %d | %.2f | %.2f | %.2f to %.2f | %.0f |\n", jump, drag, press, lo, hi, width);
      } else {
        std::printf("| %d | %.2f | %.2f | none | 0 |\n", jump, drag, press);
      }
      std::fflush(stdout);
    }
    std::printf("jump %d: a flip can still be started up to %.2f s after take-off; widest hold window %.0f ms\n", jump,
                pressWindow, bestHoldWindow);
  }
  return 0;
}
