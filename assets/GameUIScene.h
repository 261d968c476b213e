// The window hub's scene data: the game's canvas with every window, the UI animator and the
// screen transition. Registered as the hub's template ("Singleton/GameUI"), so the hub built by
// the game scene and one made on demand look the same.
#pragma once

#include "engine/Animator.h"
#include "engine/Object.h"

class GameUI;

namespace GameUIScene {
inline constexpr const char* kTemplate = "Singleton/GameUI";
// Seconds the cover takes to come in or to go.
inline constexpr float kTransitionSeconds = 0.35f;

// Fills `root` with the hub and its windows.
GameUI* Build(engine::GameObject& root);
// The hub of the start-up scenes: the transition only (it is the splash screen), no windows.
GameUI* BuildStartupHub(engine::GameObject& root);
// The cover under `parent`: its animator takes "In" and "Out".
engine::Animator* BuildTransition(engine::Transform* parent);
// Registers the hub's template (once).
void Register();
}  // namespace GameUIScene
