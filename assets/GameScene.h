// The game scene "Game": the game state machine with its five virtual cameras, the jumper root
// (jump controller, rigid body in the x-y plane, foot collider, failure trigger, base recorder,
// item picker), the character's attachment point, the placeholder ground, the four feedback
// players, the music and the jumper's shadow.
#pragma once

#include <memory>

#include "engine/Audio.h"
#include "engine/Scene.h"

namespace GameScene {
inline constexpr const char* kName = "Game";
// Object names other code and tests look up.
inline constexpr const char* kJumper = "Jumper";
inline constexpr const char* kGameFSM = "GameFSM";

void Build(engine::Scene& scene);
// The sizzle of a burning jumper (made by our synthesiser, once).
std::shared_ptr<engine::AudioClip> SizzleClip();
// The layers the game uses, defined once: "Player", "Item" and "ItemPicker".
void DefineLayers();
// Which of those layers meet in the physics world (set on every build of the game scene).
void SetLayerCollisions();
}  // namespace GameScene
