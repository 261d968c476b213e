#include "assets/ScenePictureStudio.h"

#include <filesystem>

#include "assets/GameTuning.h"
#include "assets/UIStyle.h"
#include "content/DataFiles.h"
#include "engine/Camera.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "engine/Platform.h"
#include "engine/Render.h"
#include "engine/Scene.h"
#include "engine/UI.h"
#include "ui/ScenePictures.h"

using engine::GameObject;
using engine::Vector3;

namespace ScenePictureStudio {

// Gives an empty list until the game data is loaded, so a call made too early looks as if no
// picture were missing.
std::vector<std::pair<std::string, std::string>> Missing() {
  std::vector<std::pair<std::string, std::string>> out;
  if (!GameData::IsLoaded()) return out;
  for (const auto& s : GameData::Catalogue().sceneList) {
    const std::string path = ScenePictures::PathFor(s.sprite);
    std::error_code ec;
    // The error code overload does not throw; a path that cannot be examined counts as missing.
    // Sprites without a path are skipped.
    if (!path.empty() && !std::filesystem::exists(path, ec)) out.emplace_back(s.sceneID, s.sprite);
  }
  return out;
}

void Register() {
  engine::SceneManager::Register(kScene, [](engine::Scene&) {
    // Light and camera as the game scene has them; the camera stands back from the jumper's
    // place so the picture shows the whole stage.
    GameObject* sun = GameObject::Create("Directional Light");
    sun->transform()->SetEulerAngles({50.f, -30.f, 0.f});
    auto* light = sun->AddComponent<engine::Light>();
    light->intensity = 1.1f;
    light->shadows = engine::LightShadows::Hard;
    GameObject* camGo = GameObject::Create("Main Camera");
    camGo->SetTag("MainCamera");
    camGo->transform()->SetPosition({4.5f, 3.4f, -10.f});
    camGo->transform()->LookAt(GameTuning::Get().jumperStart + Vector3(0.f, 1.9f, 2.f));
    camGo->AddComponent<engine::Camera>()->fieldOfView = 50.f;
    // The studio has no jumper: the crowd of each place looks at an empty stand-in on the
    // jumper's place instead, as it would look at the jumper in a game.
    GameObject* stand = GameObject::Create("Player");
    stand->SetTag("Player");
    stand->transform()->SetPosition(GameTuning::Get().jumperStart);

    // What the player sees meanwhile.
    GameObject* canvasGo = GameObject::Create("Canvas");
    canvasGo->AddComponent<engine::Canvas>();
    canvasGo->AddComponent<engine::RectTransform>();
    GameObject* cover = UIStyle::Fill("Cover", canvasGo->transform());
    cover->AddComponent<engine::Image>()->color = engine::Color::FromHex("#4fb8f0");
    UIStyle::Label("Title", cover->transform(), "BOUNDLE", 150.f, engine::Color::White(), {0.5f, 0.5f},
                   {1000.f, 240.f}, {0.f, 80.f});
    UIStyle::Label("Loading", cover->transform(), "getting the places ready...", 50.f,
                   engine::Color(1.f, 1.f, 1.f, 0.85f), {0.5f, 0.5f}, {1000.f, 100.f}, {0.f, -80.f}, false);

    GameObject::Create("Studio")->AddComponent<ScenePictureStudioRun>();
  });
}

}  // namespace ScenePictureStudio

void ScenePictureStudioRun::Start() { StartCoroutine(Shoot()); }

engine::Routine ScenePictureStudioRun::Shoot() {
  std::string why;
  // A copy held by the coroutine, so the loop's references into it stay valid across the waits.
  const auto missing = ScenePictureStudio::Missing();
  if (!engine::EnsureWritableDir(ScenePictures::Directory(), &why)) {
    engine::Log::Warning("Scene pictures not made: {}", why);
  } else {
    for (const auto& [id, sprite] : missing) {
      // Waiting for a scene without a builder would never end.
      if (!engine::SceneManager::IsRegistered(id)) continue;
      // Additive, because a plain load would replace the studio scene and this coroutine with it.
      auto load = engine::SceneManager::LoadSceneAsync(id, engine::LoadSceneMode::Additive);
      while (!load->isDone()) co_await engine::NextFrame{};
      // A few frames for the scene to settle (particles started, animators posed).
      for (int i = 0; i < 6; ++i) co_await engine::NextFrame{};
      engine::ScreenCapture::CaptureScenePicture(ScenePictures::PathFor(sprite), ScenePictureStudio::kAspect, 1);
      // The stage stays up for two more frames after the capture call, before it is unloaded.
      co_await engine::NextFrame{};
      co_await engine::NextFrame{};
      engine::Log::Info("Scene picture of '{}' written to {}", id, ScenePictures::PathFor(sprite));
      // Waited for as well, so that one stage is gone before the next is loaded and photographed.
      // A null result is passed over.
      auto unload = engine::SceneManager::UnloadSceneAsync(id);
      while (unload && !unload->isDone()) co_await engine::NextFrame{};
    }
  }
  // Reached on every path, even with no writable directory or nothing to shoot, so the game still
  // starts.
  engine::SceneManager::LoadSceneAsync(0);
}
