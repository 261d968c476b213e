// Registers everything the game builds from code with the engine: the scene builders (the splash,
// "TermsAndPolicy", "Game" and one content scene per catalogue scene), the build list (index 0 is the
// splash) and every template (characters, pogo sticks, and the hub's "Singleton/Blackboard" with
// its ad and notification managers unless one is registered already).
//
//   RegisterGameContent();   // once, after the game data is loaded and an Engine exists
//   engine::SceneManager::LoadScene(engine::SceneManager::BuildList()[0]);
#pragma once

#include <string>

namespace GameContent {
inline constexpr const char* kSplash = "Splash";
}

void RegisterGameContent();
