/*
 * Boots the headless game into play and meters frames from there. A Session comes before the
 * Engine and outlives it, because it resets the singletons and installs the prefs the game runs
 * on. The Engine then goes to one of the two boot functions, which load the scene and advance it
 * through RunUntil.
 */
#include "bench/PlaySession.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "app/Bot.h"
#include "assets/GameScene.h"
#include "assets/RegisterScenes.h"
#include "bench/AllocCounter.h"
#include "content/DataFiles.h"
#include "content/Progression.h"
#include "core/Singleton.h"
#include "core/UIEvents.h"
#include "engine/Audio.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "game/Blackboard.h"
#include "game/GameFSM.h"

namespace bench {
using namespace engine;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double ThreadCpuClockCost() {
  std::vector<double> spans(2001);
  for (double& d : spans) {
    const double a = ThreadCpuSeconds();
    d = ThreadCpuSeconds() - a;
  }
  // Index 1000 of 2001 is the exact middle, and nth_element puts the right value there without a
  // full sort. A few spans stretched by an interruption barely move it, unlike a mean.
  std::nth_element(spans.begin(), spans.begin() + spans.size() / 2, spans.end());
  return spans[spans.size() / 2];
}

bool RunUntil(Engine& e, const std::function<bool()>& cond, double seconds) {
  // Testing before each tick means a condition that already holds costs no frame. One that is
  // always false makes a plain wait: 9.0 s gives 540 ticks.
  for (int i = 0; i < int(seconds / kDt); ++i) {
    if (cond()) return true;
    e.Tick(kDt);
  }
  return cond();
}

void CountedFrames::Tick(Engine& e) {
  AllocCounter::Arm();
  e.Tick(kDt);
  const std::size_t n = AllocCounter::Disarm(printTraces);
  allocs += n;
  otherThreads += AllocCounter::OtherThreads();
  worst = n > worst ? n : worst;
  ++frames;
}

Session::Session() {
  ResetSingletonsForNewEngine();
  Log::SetLevel(LogLevel::Warning);
  PlayerPrefs::Use(&prefs);
  std::string error;
  if (!LoadGameData(GameData::DefaultDataDir(), &error)) Log::Error(error);
  Progression::CompleteTutorial();
  Audio::Init(true);
  Input::Reset();
}

Session::~Session() {
  // The prefs member is destroyed after this body, so the global pointer to it is cleared first.
  PlayerPrefs::Use(nullptr);
  ResetSingletonsForNewEngine();
}

GameFSM* StartPlaying(Engine& engine, const std::function<bool()>& prepare) {
  GameScene::DefineLayers();
  RegisterGameContent();
  SceneManager::LoadScene(GameScene::kName);
  GameFSM* fsm = nullptr;
  if (!RunUntil(engine, [&] {
        fsm = FindObjectOfType<GameFSM>();
        return fsm && fsm->currentState == &fsm->startState;
      }, 6.0))
    return nullptr;
  if (prepare && !prepare()) return nullptr;
  Blackboard::Instance()->events->RaiseEventWithName("Menu.Start");
  RunUntil(engine, [] { return false; }, 9.0);
  if (fsm->currentState != &fsm->playState) return nullptr;
  return fsm;
}

GameFSM* StartBotPlaying(Engine& engine) {
  GameScene::DefineLayers();
  RegisterGameContent();
  boundle::AutoplayBot* bot = boundle::InstallAutoplayBot(1000000, boundle::AutoplayBot::Mode::Expert);
  bot->print = false;
  bot->maxJumps = 1000000;
  SceneManager::LoadScene(GameScene::kName);
  GameFSM* fsm = nullptr;
  if (!RunUntil(engine, [&] {
        fsm = FindObjectOfType<GameFSM>();
        return fsm && fsm->currentState == &fsm->playState;
      }, 10.0))
    return nullptr;
  RunUntil(engine, [] { return false; }, 9.0);
  // The run may have left play during the wait, so the state is tested again.
  if (fsm->currentState != &fsm->playState) return nullptr;
  return fsm;
}

}  // namespace bench
