#include "app/GameWiring.h"

#include <cstdio>

#include "content/DataFiles.h"
#include "engine/Audio.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/UI.h"
#include "engine/Window.h"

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
  (void)autoplayRuns;
  RegisterDemoStage();
  engine::SceneManager::SetBuildList({"Stage"});
  engine::SceneManager::LoadSceneAsync(0);
}

bool GameWiring::Click(const std::string& uiPath) { return engine::UI::ClickPath(uiPath); }

void GameWiring::PumpEvents() {
  if (window_) engine::Window::PollEvents();
}

void GameWiring::Present() {
  if (window_) engine::Window::Present();
}

bool GameWiring::Finished() const { return false; }

void GameWiring::ClosePresentation() {
  engine::Audio::Shutdown();
  if (window_) engine::Window::Close();
  window_ = false;
}

}  // namespace boundle
