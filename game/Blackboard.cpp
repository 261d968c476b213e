/*
 * Fills in the hub's references to shared data, changes scenes, takes screenshots and unlocks
 * earned items. Awake supplies the catalogue that Init and the unlock rules read; without one,
 * Init skips its id check and the rules report nothing as met. The scene routines wait fixed times
 * around the transition, then poll the load once a frame. The three unlock sweeps share one
 * template and one condition test, which compares a lifetime counter with the item's score.
 */
#include "game/Blackboard.h"

#include "content/AssetsManager.h"
#include "content/DataFiles.h"
#include "content/Progression.h"
#include "core/UIEvents.h"
#include "engine/Log.h"
#include "engine/Platform.h"
#include "engine/Prefs.h"
#include "engine/Scene.h"
#include "engine/UI.h"
#include "game/GameUI.h"

using engine::NextFrame;
using engine::Routine;
using engine::WaitForSeconds;

void Blackboard::Awake() {
  if (!GetComponent<Persistent>()) gameObject()->AddComponent<Persistent>();
  if (GameData::IsLoaded()) {
    if (!events) {
      events = &GameData::Events();
      // The bus is enabled afresh with the hub that holds it: no listener of an earlier hub stays.
      events->OnEnable();
    }
    if (!database) database = &GameData::Catalogue();
    if (!assetsManager) {
      AssetsManager* am = GetComponent<AssetsManager>();
      // Only a manager added here gets the loaded asset lists; one already on the object keeps its
      // own.
      if (!am) {
        am = gameObject()->AddComponent<AssetsManager>();
        am->characterAssets = GameData::CharacterAssets();
        am->pogoAssets = GameData::PogoAssets();
      }
      assetsManager.Reset(am);
    }
  } else if (!events || !database) {
    // Reached only without loaded game data; a hub whose bus and catalogue were both set
    // beforehand passes silently.
    engine::Log::Error("Blackboard: the game data is not loaded; the event bus and the catalogue are missing");
  }
}

void Blackboard::Init() {
  if (_isInitialized) return;
  // Set before the catalogue is tested, so an Init that ran without one does not check the ids on
  // a later call.
  _isInitialized = true;
  Progression::InitializeSaveGame();
  if (database) Progression::CheckCurrentIds(*database);
}

// True at totals of 0, 1 and 2; false from 3 on.
bool Blackboard::IsSoftTutorialEnabled() const { return GameSession::TotalSessions() < 3; }

void Blackboard::ResetSession() { currentSession = std::make_unique<GameSession>(); }

namespace {
void TransitionIn() {
  if (GameUI* ui = GameUI::Instance()) ui->TransitionGoIn();
}
void TransitionOut() {
  if (GameUI* ui = GameUI::Instance()) ui->TransitionGoOut();
}
}  // namespace

// The name is taken by value because the coroutine still reads it after its waits, when a caller's
// temporary would be gone.
Routine Blackboard::LoadScene(std::string sceneName, bool goTransitionOut, bool unloadLoadedFirst) {
  TransitionIn();
  co_await WaitForSeconds{1.f};
  if (unloadLoadedFirst) {
    UnloadCurrentScene();
    // The unload's progress is not tracked, so a fixed second stands in for its completion.
    co_await WaitForSeconds{1.f};
  }
  auto op = engine::SceneManager::LoadSceneAsync(sceneName, engine::LoadSceneMode::Additive);
  while (!op->isDone() || op->progress() < 0.95f) co_await NextFrame{};
  // Chosen by position, not by name; with no scene at index 1 the active scene stays as it was.
  if (engine::Scene* second = engine::SceneManager::GetSceneAt(1)) engine::SceneManager::SetActiveScene(second);
  // Recorded only once the load is done, so the unload above still names the previous scene.
  loadedScene = sceneName;
  if (goTransitionOut) TransitionOut();
}

void Blackboard::UnloadCurrentScene() {
  if (loadedScene.empty()) return;
  engine::SceneManager::UnloadSceneAsync(loadedScene);
}

Routine Blackboard::ReloadAll() {
  TransitionIn();
  co_await WaitForSeconds{1.f};
  auto op = engine::SceneManager::LoadSceneAsync("Game", engine::LoadSceneMode::Single);
  while (true) {
    if (op->isDone() && op->progress() >= 0.95f) {
      TransitionOut();
      break;
    }
    co_await NextFrame{};
  }
}

Routine Blackboard::Capture() {
  // Kept in a handle and tested again after the waits, not held as a bare pointer across them.
  engine::Handle<engine::Canvas> canvas(engine::FindObjectOfType<engine::Canvas>());
  if (canvas) canvas->SetEnabled(false);
  co_await NextFrame{};
  const int n = engine::PlayerPrefs::GetInt("screenshot", 0);
  // A relative name goes into the engine's screenshots folder of the data directory.
  engine::ScreenCapture::CaptureScreenshot(std::to_string(n) + ".png", 2);
  // With 4 stored, the picture is 4.png and 5 is stored for the next one.
  engine::PlayerPrefs::SetInt("screenshot", n + 1);
  co_await NextFrame{};
  if (canvas) canvas->SetEnabled(true);
}

// --- unlock rules ----------------------------------------------------------------------------

bool Blackboard::IsUnlockConditionsMet(const Database::UnlockCondition* uc, int& progress) const {
  // Callers get 0, not a stale value, when there is no condition or its type is not handled below.
  progress = 0;
  if (!uc) return false;
  switch (uc->conditionType) {
    case Database::ConditionType::Items:
      progress = GameSession::TotalItems();
      // Reaching the score is enough: for a score of 50, 49 items fail with progress 49 and 50
      // pass.
      return progress >= uc->score;
    case Database::ConditionType::TotalJumps:
      progress = GameSession::TotalJumps();
      return progress >= uc->score;
    case Database::ConditionType::BeatRecord:
      progress = GameSession::MaxJumps();
      return progress >= uc->score;
    default:
      return false;
  }
}

bool Blackboard::IsCharacterUnlockConditionsMet(const std::string& characterId) const {
  int progress = 0;
  return database && IsUnlockConditionsMet(database->GetCharacterUnlockCondition(characterId), progress);
}

bool Blackboard::IsSceneUnlockConditionsMet(const std::string& sceneId) const {
  int progress = 0;
  return database && IsUnlockConditionsMet(database->GetSceneUnlockCondition(sceneId), progress);
}

// One sweep for every kind of unlockable: each locked item whose condition is met is unlocked
// and listed, in list order. What was unlocked is saved at once (each unlock saves itself), in one
// save for the whole sweep.
template <class ItemList, class Id, class IsUnlocked, class Unlock>
std::vector<std::string> Blackboard::CheckAndUnlock(const ItemList& items, Id id, IsUnlocked isUnlocked,
                                                    Unlock unlock) {
  engine::PlayerPrefs::Batch oneSave;
  std::vector<std::string> unlocked;
  for (const auto& item : items) {
    // The member pointer lets one loop read characterID, sceneID or pogoID.
    const std::string& itemId = item.*id;
    // Skipped before the condition test, so the list holds only what this call unlocked.
    if (isUnlocked(itemId)) continue;
    int progress = 0;
    if (IsUnlockConditionsMet(&item.unlockCondition, progress)) {
      unlock(itemId);
      unlocked.push_back(itemId);
    }
  }
  return unlocked;
}

std::vector<std::string> Blackboard::CheckAndUnlockCharacters() {
  if (!database) return {};
  return CheckAndUnlock(database->characterList, &Database::Character::characterID, &Progression::IsCharacterUnlocked,
                        &Progression::UnlockCharacter);
}

std::vector<std::string> Blackboard::CheckAndUnlockScenes() {
  if (!database) return {};
  return CheckAndUnlock(database->sceneList, &Database::Scene::sceneID, &Progression::IsSceneUnlocked,
                        &Progression::UnlockScene);
}

std::vector<std::string> Blackboard::CheckAndUnlockPogos() {
  if (!database) return {};
  return CheckAndUnlock(database->pogoList, &Database::Pogo::pogoID, &Progression::IsPogoUnlocked,
                        &Progression::UnlockPogo);
}

void Blackboard::CheckAndUnlockAll() {
  engine::PlayerPrefs::Batch oneSave;
  // The returned ids are dropped here, and a later sweep skips items already unlocked; a caller
  // that must show them should run the single sweeps instead.
  CheckAndUnlockCharacters();
  CheckAndUnlockScenes();
  CheckAndUnlockPogos();
}
