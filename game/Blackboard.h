// The hub that outlives every scene: the current play session, the references to the shared
// managers and data (UI event bus, content catalogue and asset map, ad manager, notification
// manager), the content scene loaded last, the routines that change scenes under the window hub's
// screen transition, and the unlock rules.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "content/Database.h"
#include "core/Singleton.h"
#include "engine/Object.h"
#include "engine/Routine.h"
#include "game/GameSession.h"

class UIEvents;
class AssetsManager;
class AdsManager;
class Notifications;

class Blackboard : public PersistentSingleton<Blackboard> {
 public:
  bool _isInitialized = false;
  std::unique_ptr<GameSession> currentSession;
  // Set by the hub's scene data; when left empty the hub takes the loaded game data's bus,
  // catalogue and asset map (see Awake).
  UIEvents* events = nullptr;
  engine::Handle<AssetsManager> assetsManager;
  engine::Handle<AdsManager> adsManager;
  const Database* database = nullptr;
  engine::Handle<Notifications> notifs;
  // The content scene loaded last by LoadScene; empty until then.
  std::string loadedScene;

  // Makes sure the hub's object survives scene changes and that its references are set: the
  // game data's bus (enabled afresh), catalogue and an asset map on the same object.
  void Awake() override;

  // Once per process: unlocks the default character, scene and pogo.
  void Init();
  // True for the player's first three runs.
  bool IsSoftTutorialEnabled() const;
  void ResetSession();
  GameSession* GetCurrentSession() const { return currentSession.get(); }

  // Routines, run by whoever starts them on its own object:
  //   StartCoroutine(Blackboard::Instance()->LoadScene("beach_map", true, false));
  // Loads a content scene next to the loaded ones under the screen transition.
  engine::Routine LoadScene(std::string sceneName, bool goTransitionOut, bool unloadLoadedFirst);
  // Starts unloading loadedScene without waiting; nothing before any LoadScene.
  void UnloadCurrentScene();
  // Replaces every loaded scene by a fresh "Game".
  engine::Routine ReloadAll();
  // A screenshot at twice the screen size without the UI, named by the "screenshot" counter.
  engine::Routine Capture();

  // --- unlock rules ---------------------------------------------------------------------------
  // Tests uc against the lifetime counters; progress is the counter the condition reads.
  bool IsUnlockConditionsMet(const Database::UnlockCondition* uc, int& progress) const;
  bool IsCharacterUnlockConditionsMet(const std::string& characterId) const;
  bool IsSceneUnlockConditionsMet(const std::string& sceneId) const;
  // Unlock every newly earned item; the ids unlocked by this call, in list order.
  std::vector<std::string> CheckAndUnlockCharacters();
  std::vector<std::string> CheckAndUnlockScenes();
  std::vector<std::string> CheckAndUnlockPogos();
  // All three sweeps, for callers that do not need the lists.
  void CheckAndUnlockAll();

 private:
  template <class ItemList, class Id, class IsUnlocked, class Unlock>
  std::vector<std::string> CheckAndUnlock(const ItemList& items, Id id, IsUnlocked isUnlocked, Unlock unlock);
};
