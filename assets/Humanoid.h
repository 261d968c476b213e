// The humanoid template shared by every character (and the spectators): a low-poly body of
// capsules and boxes on the "Male3" skeleton, its ragdoll (bone bodies joined by character
// joints), the animator with the "select", "start", "hit", "forward", "backwards" and idle
// states, and the fall sounds.
//
// Bone paths, relative to the character's root:
//   Male3/LowManHips
//   Male3/LowManHips/LowManSpine/LowManSpine1/LowManSpine2/LowManNeck/LowManHead
//   Male3/LowManHips/LowManSpine/LowManSpine1/LowManSpine2/LowMan{Left,Right}Shoulder/
//     LowMan{Left,Right}Arm/LowMan{Left,Right}ForeArm/LowMan{Left,Right}Hand
//   Male3/LowManHips/LowMan{Left,Right}UpLeg/LowMan{Left,Right}Leg/LowMan{Left,Right}Foot
// The root's origin is the pogo's foot peg line: the feet stand on the peg at y = pegHeight.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/Animator.h"
#include "engine/Math.h"
#include "engine/Object.h"
#include "jumper/BonePaths.h"

enum class HairStyle { None, Short, Bob, Ponytail, Spikes, Quills, Cap, TopHat, Helmet, Crest };

struct HumanoidLook {
  engine::Color skin{0.96f, 0.80f, 0.66f, 1.f};
  engine::Color shirt{0.9f, 0.3f, 0.3f, 1.f};
  engine::Color pants{0.2f, 0.3f, 0.6f, 1.f};
  engine::Color shoes{0.15f, 0.15f, 0.15f, 1.f};
  engine::Color hair{0.3f, 0.2f, 0.1f, 1.f};
  engine::Color accent{1.f, 1.f, 1.f, 1.f};  // belt, gloves, visor, stripes
  HairStyle hairStyle = HairStyle::Short;
  float height = 1.f;     // scales the limbs' length
  float girth = 1.f;      // scales the torso's width
  float headSize = 1.f;   // scales the head
  bool gloves = false;
  bool speedLines = false;  // streaks behind the body (a fast character)
  float animationSpeed = 1.f;
};

namespace engine {
class SkinnedMeshRenderer;
}

struct HumanoidOptions {
  bool ragdoll = true;         // bone bodies, colliders, joints and the RagDoll component
  bool characterController = true;  // CharacterController and the pogo attachment point
  float pegHeight = 0.32f;     // height of the pogo's foot pegs above the root
  // When set, the body's meshes become parts of this one renderer (one material for the whole
  // body) instead of objects of their own. Each part's PART data says what it is, for a body
  // shader: x the colour it takes (0 its own, 1 hair, 2 skin, 3 clothes, 4 a light), y how much
  // body weight widens it, z how much muscle thickens it.
  engine::SkinnedMeshRenderer* body = nullptr;
};

// The bone paths are in jumper/BonePaths.h.
namespace Humanoid {
// The shared animator controller (states "Idle", "Select", "Start", "Hit", "Forward",
// "Backwards"; the select clip ends with the event "OnEndSelectAnimation").
std::shared_ptr<const engine::AnimatorController> Controller();
// The length in seconds of the select animation.
float SelectAnimationLength();
}  // namespace Humanoid

// Builds the humanoid under `root`.
void BuildHumanoid(engine::GameObject& root, const HumanoidLook& look, const HumanoidOptions& options = {});
