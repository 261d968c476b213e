// The spectator template on the shared humanoid skeleton: a body of rigid parts in one renderer
// (child 1 of the root) with the crowd body shader, the rig (child 2) with the head and torso
// aims, the arm's IK and the phone aim, the face joints ("gafas", "ojos", "smile_jnt",
// "scream_jnt"), the phone with its flash in the right hand, the animator with the crowd's nine
// triggers and the bool "dead", PublicoScript and Public. Crowds are placed in rows facing a
// point; every spectator draws its own looks when the scene starts.
#pragma once

#include <memory>
#include <vector>

#include "engine/Animator.h"
#include "engine/Math.h"
#include "engine/Object.h"
#include "engine/Render.h"

namespace Spectators {
// Template paths: "Spectators/man", "Spectators/woman", "Spectators/cap".
inline constexpr const char* kMan = "Spectators/man";
inline constexpr const char* kWoman = "Spectators/woman";
inline constexpr const char* kCap = "Spectators/cap";

// Registers the templates (once per process; later calls do nothing).
void Register();
// The body shader: "_Hair_Color", "_Skin_Color" and "_Clothes_Color" colour the parts that take
// them; "_Height" scales the whole body about its feet; "_KG" widens the torso and limbs and
// "_Muscle" thickens the arms.
std::shared_ptr<const engine::CustomShader> BodyShader();
// The crowd's animator controller (states "Idle", "Mobile", "Jump", "Anim", "SmallJump",
// "AnimPublic", "Scream", "IdleLow", "Applause" on their triggers, and "Disappointed" while the
// bool "dead" is true).
std::shared_ptr<const engine::AnimatorController> Controller();

struct Row {
  engine::Vector3 from, to;  // feet of the first and last spectator
  int count = 0;
  bool hatless = false;  // no caps (a row seen from behind)
};
// Places spectators along each row under `parent`, each turned to face `lookAt` (only about the
// vertical axis), cycling through the templates. Returns the spectators' roots.
std::vector<engine::GameObject*> PlaceCrowd(engine::Transform* parent, const std::vector<Row>& rows,
                                            engine::Vector3 lookAt);
}  // namespace Spectators
