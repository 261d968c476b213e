#include "assets/RegisterScenes.h"

#include <vector>

#include "assets/Characters.h"
#include "assets/ContentScenes.h"
#include "assets/GameScene.h"
#include "assets/GameUIScene.h"
#include "assets/Pogos.h"
#include "assets/ScenePictureStudio.h"
#include "assets/StartupScenes.h"
#include "content/DataFiles.h"
#include "engine/Log.h"
#include "engine/Object.h"
#include "engine/Routine.h"
#include "engine/Scene.h"
#include "game/Blackboard.h"
#include "services/AdsManager.h"
#include "services/Notifications.h"


namespace {
// The catalogue names model templates and content scenes of this build: each must exist, with
// its letter case, or the game would find no model or hang loading a scene.
const bool kReferencesChecked = [] {
  GameData::RegisterCatalogueCheck([](const DataNode& root) {
    auto checkPrefabs = [&](const char* list, const char* folder, const std::vector<std::string>& ids) {
      std::vector<std::string> known;
      for (const auto& id : ids) known.push_back(std::string(folder) + "/" + id);
      for (const DataNode& n : root.Object("assets").Array(list)) {
        const std::string prefab = n.String("prefab");
        bool found = false;
        for (const auto& k : known) found = found || k == prefab;
        if (!found)
          n.Member("prefab").Fail("expected the path of a model template of this build such as \"" + known.front() +
                                  "\" (letter case counts), found \"" + prefab + "\"");
      }
    };
    checkPrefabs("characters", "Characters", Characters::Ids());
    checkPrefabs("pogos", "Pogos", Pogos::Ids());
    for (const DataNode& n : root.Array("scenes")) {
      const std::string id = n.String("id");
      bool found = false;
      for (const auto& e : ContentScenes::All()) found = found || id == e.id;
      if (!found) n.Member("id").Fail("expected the id of a content scene of this build (letter case counts), found \"" + id + "\"");
    }
  });
  return true;
}();
}  // namespace

void RegisterGameContent() {
  // The hub's scene data: the hub with the ad manager and the notification manager it holds.
  if (!engine::Resources::Load("Singleton/Blackboard"))
    engine::Resources::Register("Singleton/Blackboard", [](engine::GameObject& root) {
      auto* bb = root.AddComponent<Blackboard>();
      bb->adsManager.Reset(root.AddComponent<AdsManager>());
      GameNotificationManager::AddTo(root);
      bb->notifs.Reset(root.AddComponent<Notifications>());
    });
  GameScene::DefineLayers();
  RegisterJumperAssets();
  GameUIScene::Register();
  ScenePictureStudio::Register();

  engine::SceneManager::Register(GameContent::kSplash, &StartupScenes::BuildSplash);
  engine::SceneManager::Register(StartupScenes::kTerms, &StartupScenes::BuildTerms);
  engine::SceneManager::Register(GameScene::kName, &GameScene::Build);
  std::vector<std::string> buildList = {GameContent::kSplash, StartupScenes::kTerms, GameScene::kName};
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
