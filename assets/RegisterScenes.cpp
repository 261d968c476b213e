#include "assets/RegisterScenes.h"

#include <vector>

#include "assets/Characters.h"
#include "assets/ContentScenes.h"
#include "assets/GameScene.h"
#include "assets/GameTuning.h"
#include "assets/GameUIScene.h"
#include "assets/Pogos.h"
#include "content/DataFiles.h"
#include "engine/Log.h"
#include "engine/Object.h"
#include "engine/Routine.h"
#include "engine/Scene.h"
#include "game/Blackboard.h"
#include "services/AdsManager.h"
#include "services/Notifications.h"

namespace {
// STAND-IN for the splash step of the start-up flow: hub, then "Game" next to the splash.
class SplashStandIn : public engine::Component {
 public:
  void Start() override { StartCoroutine(Run()); }

 private:
  engine::Routine Run() {
    if (Blackboard* bb = Blackboard::Instance()) bb->Init();
    auto op = engine::SceneManager::LoadSceneAsync(GameScene::kName, engine::LoadSceneMode::Additive);
    while (!op->isDone()) co_await engine::NextFrame{};
    if (engine::Scene* game = engine::SceneManager::GetSceneByName(GameScene::kName))
      engine::SceneManager::SetActiveScene(game);
  }
};
}  // namespace

void BuildSplashStandIn() { engine::GameObject::Create("Splash")->AddComponent<SplashStandIn>(); }

void RegisterGameContent() {
  GameTuning::Reload();
  // The hub's scene data: the hub with the ad manager and the notification manager it holds.
  if (!engine::Resources::Load("Singleton/Blackboard"))
    engine::Resources::Register("Singleton/Blackboard", [](engine::GameObject& root) {
      auto* bb = root.AddComponent<Blackboard>();
      bb->adsManager.Reset(root.AddComponent<AdsManager>());
      bb->notifs.Reset(root.AddComponent<Notifications>());
    });
  GameScene::DefineLayers();
  RegisterJumperAssets();
  GameUIScene::Register();

  engine::SceneManager::Register(GameContent::kSplash, [](engine::Scene&) { BuildSplashStandIn(); });
  engine::SceneManager::Register(GameScene::kName, &GameScene::Build);
  std::vector<std::string> buildList = {GameContent::kSplash, GameScene::kName};
  for (const auto& e : ContentScenes::All()) {
    engine::SceneManager::Register(e.id, e.build);
    buildList.push_back(e.id);
  }
  // Every catalogue scene needs a builder; one without is reported (loading it would never end).
  if (GameData::IsLoaded())
    for (const auto& s : GameData::Catalogue().sceneList)
      if (!engine::SceneManager::IsRegistered(s.sceneID))
        engine::Log::Error("RegisterGameContent: the catalogue scene '" + s.sceneID + "' has no scene builder");
  engine::SceneManager::SetBuildList(std::move(buildList));
}
