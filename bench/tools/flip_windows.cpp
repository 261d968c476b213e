// Measures how forgiving a single flip is: the real game scene, headless, the real input path.
// For each jump count (the angular drag the schedule gives at that jump) and each press time
// after take-off it tries hold lengths and records where the jumper lands; it prints, per jump
// count, the press window (the press times from which some hold still lands a full flip within
// the tolerance of upright) and, per press time, the hold window (the hold lengths that do).
//
//   boundle_flip_windows [--jumps 1,10,20] [--press-max 0.5] [--press-step 0.05]
//                        [--hold-step DT] [--tolerance 35] [--dt 0.016667] [--jobs 1]
//                        [--data DIR]
//
// --jobs N sweeps up to N press times at once, each in a process of its own.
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

#include <sys/wait.h>
#include <unistd.h>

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
  bool heldThrough = false;  // still held at the landing: not a single flip's hold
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
          out.heldThrough = pressed && !released;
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

struct Row {
  int jump = 0;
  double press = 0.0;
  double lo = -1.0, hi = -1.0;  // the holds that land a flip (lo < 0: none)
};

// The hold window of one press time. The turn grows with the hold, so the window is one run of
// hold lengths: the shortest that turns far enough and the longest that still lands within the
// tolerance are each found by stepping coarsely and then halving to the hold step.
Row Sweep(Runner& runner, int jump, double press, double holdStep, double tolerance) {
  Row row{jump, press};
  auto good = [&](const Trial& tr) {
    return tr.landed && !tr.heldThrough && std::abs(tr.angle - 360.0) <= tolerance;
  };
  auto farEnough = [&](const Trial& tr) { return tr.angle >= 360.0 - tolerance; };
  auto snap = [&](double h) { return std::round(h / holdStep) * holdStep; };
  const double coarse = std::max(holdStep, snap(0.08));
  const double maxHold = 2.5;
  // Shortest hold that turns far enough: (below, above] brackets it.
  double below = 0.0, above = -1.0;
  Trial atAbove;
  for (double h = coarse; h <= maxHold + 1e-9; h += coarse) {
    const Trial tr = runner.Fly(jump, press, h);
    if (farEnough(tr)) {
      above = h;
      atAbove = tr;
      break;
    }
    below = h;
  }
  if (above < 0.0) return row;
  while (above - below > holdStep + 1e-9) {
    const double mid = snap((below + above) / 2.0);
    if (mid <= below + 1e-9 || mid >= above - 1e-9) break;
    const Trial tr = runner.Fly(jump, press, mid);
    if (farEnough(tr)) {
      above = mid;
      atAbove = tr;
    } else {
      below = mid;
    }
  }
  if (!good(atAbove)) return row;  // the hold that turns far enough already overshoots or crashes
  // Longest hold that still lands a flip: [ok, bad) brackets it.
  double ok = above, bad = -1.0;
  for (double h = above + coarse; h <= maxHold + 1e-9; h += coarse) {
    if (!good(runner.Fly(jump, press, h))) {
      bad = h;
      break;
    }
    ok = h;
  }
  if (bad < 0.0) bad = maxHold + holdStep;
  while (bad - ok > holdStep + 1e-9) {
    const double mid = snap((ok + bad) / 2.0);
    if (mid <= ok + 1e-9 || mid >= bad - 1e-9) break;
    if (good(runner.Fly(jump, press, mid))) ok = mid;
    else bad = mid;
  }
  row.lo = above;
  row.hi = ok;
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> jumps{1, 10, 20};
  double pressMax = 0.5, pressStep = 0.05, holdStep = -1.0, tolerance = 35.0, dt = 1.0 / 60.0;
  int jobs = 1;
  std::string dataDir = GameData::DefaultDataDir().string();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--jumps") jumps = ParseList(v);
    else if (k == "--press-max") pressMax = std::atof(v.c_str());
    else if (k == "--press-step") pressStep = std::atof(v.c_str());
    else if (k == "--hold-step") holdStep = std::atof(v.c_str());
    else if (k == "--tolerance") tolerance = std::atof(v.c_str());
    else if (k == "--dt") dt = std::atof(v.c_str());
    else if (k == "--jobs") jobs = std::max(1, std::atoi(v.c_str()));
    else if (k == "--data") dataDir = v;
    else {
      std::fprintf(stderr, "flip_windows: unknown option '%s'\n", k.c_str());
      return 2;
    }
  }
  if (holdStep < 0.0) holdStep = dt;  // a press lasts whole frames: one frame apart by default
  if (dt <= 0.0 || pressStep <= 0.0 || holdStep <= 0.0) {
    std::fprintf(stderr, "flip_windows: --dt, --press-step and --hold-step must be above 0\n");
    return 2;
  }
  engine::Log::SetLevel(engine::LogLevel::Error);
  engine::LogCapture quiet;  // the game's own log lines stay out of the table
  std::string error;
  if (!LoadGameData(dataDir, &error)) {
    std::fprintf(stderr, "flip_windows: %s\n", error.c_str());
    return 2;
  }
  std::vector<Row> rows;
  for (int jump : jumps)
    for (int i = 0; i * pressStep <= pressMax + 1e-9; ++i) rows.push_back(Row{jump, i * pressStep});

  // Each row is swept in a child process (up to --jobs at once) that writes its result to a pipe;
  // every trial builds its own engine, so the rows do not share anything.
  size_t next = 0, running = 0;
  std::map<int, std::pair<size_t, int>> children;  // pid -> (row, read end)
  auto collect = [&] {
    int status = 0;
    const pid_t pid = ::wait(&status);
    if (pid <= 0) return;
    auto it = children.find(pid);
    if (it == children.end()) return;
    Row& row = rows[it->second.first];
    double lohi[2] = {-1.0, -1.0};
    if (::read(it->second.second, lohi, sizeof lohi) == ssize_t(sizeof lohi)) {
      row.lo = lohi[0];
      row.hi = lohi[1];
    } else {
      std::fprintf(stderr, "flip_windows: the sweep of jump %d, press %.2f s ended without a result\n", row.jump,
                   row.press);
    }
    ::close(it->second.second);
    children.erase(it);
    --running;
  };
  while (next < rows.size() || running > 0) {
    if (next < rows.size() && running < size_t(jobs)) {
      int fds[2];
      if (::pipe(fds) != 0) {
        std::perror("flip_windows: pipe");
        return 1;
      }
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(fds[0]);
        Runner runner(dt);
        const Row r = Sweep(runner, rows[next].jump, rows[next].press, holdStep, tolerance);
        const double lohi[2] = {r.lo, r.hi};
        const bool written = ::write(fds[1], lohi, sizeof lohi) == ssize_t(sizeof lohi);
        ::_exit(written ? 0 : 1);
      }
      ::close(fds[1]);
      if (pid < 0) {
        std::perror("flip_windows: fork");
        return 1;
      }
      children[pid] = {next, fds[0]};
      ++next;
      ++running;
    } else {
      collect();
    }
  }

  std::printf("tolerance %.0f deg, dt %.4f s\n", tolerance, dt);
  std::printf("| jump | drag | press (s) | holds landing a flip (s) | hold window (ms) |\n|---|---|---|---|---|\n");
  for (int jump : jumps) {
    const double t = std::clamp(double(jump) / GameParameters::finalJumpforAngularDrag, 0.0, 1.0);
    const double drag = GameParameters::initialAngularDrag + t * (GameParameters::finalAngularDrag - GameParameters::initialAngularDrag);
    double pressWindow = -pressStep, widest = 0.0;
    for (const Row& r : rows) {
      if (r.jump != jump) continue;
      if (r.lo >= 0.0) {
        const double width = (r.hi - r.lo + holdStep) * 1000.0;
        // The press window runs from take-off to the last press that still lands a flip.
        if (r.press <= pressWindow + pressStep + 1e-9) pressWindow = r.press;
        widest = std::max(widest, width);
        std::printf("| %d | %.2f | %.2f | %.3f to %.3f | %.0f |\n", jump, drag, r.press, r.lo, r.hi, width);
      } else {
        std::printf("| %d | %.2f | %.2f | none | 0 |\n", jump, drag, r.press);
      }
    }
    if (pressWindow < 0.0)
      std::printf("jump %d: no flip lands from a press at take-off\n", jump);
    else
      std::printf("jump %d: a flip can be started from take-off up to %.2f s after it; widest hold window %.0f ms\n",
                  jump, pressWindow, widest);
  }
  return 0;
}
