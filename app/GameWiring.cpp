/*
 * Runs the app's life outside the frame loop: load data, open window and audio, start services and
 * the first scene, then pump, present and close. The flag window_ records whether a window was
 * really opened, so the window calls do nothing in a headless run.
 */
#include "app/GameWiring.h"

#include <cstdio>

#include "app/Bot.h"
#include "app/DesktopServices.h"
#include "assets/RegisterScenes.h"
#include "assets/ScenePictureStudio.h"
#include "content/DataFiles.h"
#include "engine/Audio.h"
#include "engine/Log.h"
#include "engine/Prefs.h"
#include "engine/Scene.h"
#include "engine/UI.h"
#include "engine/Window.h"

namespace boundle {

bool GameWiring::LoadData(std::string* error) { return LoadGameData(GameData::DefaultDataDir(), error); }

bool GameWiring::OpenPresentation(bool headless, int* status) {
  if (!headless) {
    if (!engine::Window::Open()) {
      *status = 1;
      // Returning here leaves audio uninitialised and window_ false.
      return false;
    }
    window_ = true;
  }
  engine::Audio::Init(headless);
  return true;
}

void GameWiring::Start(int autoplayRuns, const std::string& autoplayMode) {
  // Scenes must be registered before the scene loads below can find them.
  RegisterGameContent();
  InstallDesktopServices(engine::PlayerPrefs::Store().DataDir());
  if (autoplayRuns > 0) {
    InstallAutoplayBot(autoplayRuns, AutoplayBot::ParseMode(autoplayMode));
    bot_ = true;
  }
  // The first start in a window takes the scene selector's pictures before anything else.
  if (window_ && takeScenePictures && !ScenePictureStudio::Missing().empty()) engine::SceneManager::LoadSceneAsync(ScenePictureStudio::kScene);
  else engine::SceneManager::LoadSceneAsync(0);
}

bool GameWiring::Click(const std::string& uiPath) { return engine::UI::ClickPath(uiPath); }

void GameWiring::PumpEvents() {
  if (window_) engine::Window::PollEvents();
}

void GameWiring::Present() {
  if (window_) engine::Window::Present();
}

// Without a bot this stays false, so the run has to end some other way.
bool GameWiring::Finished() const { return bot_ && AutoplayFinished(); }

void GameWiring::ClosePresentation() {
  // The services are removed while audio and the window are still up.
  RemoveDesktopServices();
  engine::Audio::Shutdown();
  if (window_) engine::Window::Close();
  window_ = false;
}

}  // namespace boundle
