#include "app/GameWiring.h"

#include <cstdio>

#include "app/Bot.h"
#include "assets/RegisterScenes.h"
#include "content/DataFiles.h"
#include "engine/Audio.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/UI.h"
#include "engine/Window.h"
#include "services/AdsManager.h"

namespace boundle {

bool GameWiring::LoadData(std::string* error) { return LoadGameData(GameData::DefaultDataDir(), error); }

bool GameWiring::OpenPresentation(bool headless, int* status) {
  if (!headless) {
    if (!engine::Window::Open()) {
      *status = 1;
      return false;
    }
    window_ = true;
  }
  engine::Audio::Init(headless);
  return true;
}

void GameWiring::Start(int autoplayRuns) {
  RegisterGameContent();
  if (autoplayRuns > 0) {
    InstallAutoplayBot(autoplayRuns);
    bot_ = true;
  } else {
    // STAND-IN until the house videos exist: a rewind request is granted at once.
    AdsManager::provider = [](const std::string&) { AdsManager::OnVideoCallback.Invoke(true); };
  }
  engine::SceneManager::LoadSceneAsync(0);
}

bool GameWiring::Click(const std::string& uiPath) { return engine::UI::ClickPath(uiPath); }

void GameWiring::PumpEvents() {
  if (window_) engine::Window::PollEvents();
}

void GameWiring::Present() {
  if (window_) engine::Window::Present();
}

bool GameWiring::Finished() const { return bot_ && AutoplayFinished(); }

void GameWiring::ClosePresentation() {
  engine::Audio::Shutdown();
  if (window_) engine::Window::Close();
  window_ = false;
}

}  // namespace boundle
