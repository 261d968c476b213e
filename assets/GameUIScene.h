// The window hub's scene data: the game's canvas with every window, the UI animator and the
// screen transition. Registered as the hub's template ("Singleton/GameUI"), so the hub built by
// the game scene and one made on demand look the same.
#pragma once

#include "engine/Object.h"

class GameUI;

namespace GameUIScene {
inline constexpr const char* kTemplate = "Singleton/GameUI";
// Seconds the cover takes to come in or to go.
inline constexpr float kTransitionSeconds = 0.35f;

// Fills `root` with the hub and its windows.
GameUI* Build(engine::GameObject& root);
// Registers the hub's template (once).
void Register();
}  // namespace GameUIScene
