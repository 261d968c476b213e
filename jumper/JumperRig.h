// Builds the jumper's root as the game scene holds it: the rigid body frozen to the x-y plane and
// to rotation about z, the main collider at the pogo's foot, the jump controller with its sounds,
// the failure trigger on its own kinematic body around head and torso, and the base recorder.
// The character model is placed under `hipsTarget` by the game flow.
#pragma once

#include "engine/Audio.h"
#include "engine/Object.h"
#include "engine/Physics.h"
#include "jumper/HitBox.h"
#include "jumper/JumperTuning.h"
#include "jumper/Launch.h"
#include "jumper/ReTime.h"

struct JumperRig {
  Launch* launch = nullptr;
  engine::Rigidbody* body = nullptr;
  engine::SphereCollider* foot = nullptr;
  HitBox* hitbox = nullptr;
  engine::Rigidbody* hitboxBody = nullptr;
  ReTime* reTime = nullptr;              // the base recorder
  engine::AudioSource* jumpSound = nullptr;
  // Child "hipsTarget" at the root's origin: the character is placed here at local (0, 0, 0), its
  // pogo stick's foot then sits on the foot collider.
  engine::Transform* hipsTarget = nullptr;
};

// Fills `root` (tagged "Player") with the jumper; the root's origin is the pogo's foot.
JumperRig BuildJumperRoot(engine::GameObject& root, const JumperTuning& tuning = JumperTuning::Get());
