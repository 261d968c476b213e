// The jumper's tuning values, from the "jumper" section of data/tuning.json: the body of the
// jumper, the bounce and flip strengths, the rewind history and the camera and shadow figures.
#pragma once

#include <string>

#include "engine/Math.h"

class DataNode;

struct JumperTuning {
  // The jumper's rigid body. The root's origin is the pogo's foot; the centre of mass sits
  // centerOfMassHeight above it.
  float mass = 1.f;
  float inertiaZ = 0.1f;              // moment of inertia about z (kg·m²)
  float inertiaXY = 0.1f;             // about x and y (frozen in play; used by Bullet's solver)
  float centerOfMassHeight = 0.38f;
  float drag = 0.f;
  float maxAngularVelocity = 25.f;    // rad/s
  float footRadius = 0.35f;           // the main collider, a ball whose bottom is the foot
  float footFriction = 0.6f;
  float footBounciness = 0.f;
  // Launch.
  float forceAmmount = 6.f;
  float firstJumpMultiplier = 0.5f;
  float torqueAmmount = 1.8f;
  float finalTorqueMultiplier = 1.f;  // on torqueAmmount once the drag schedule has ended
  float flipTopSpeed = 0.f;           // rad/s at which the flip torque has faded out (0: never)
  // The spin of a release (rad/s, the size drawn from x to y, either direction).
  engine::Vector2 releaseSpin{0.f, 0.f};
  // The failure trigger around head and torso, in the root's frame.
  engine::Vector3 hitBoxCenter{0.f, 1.38f, 0.f};
  engine::Vector3 hitBoxSize{0.46f, 0.76f, 0.4f};
  // ReTime.
  float rewindSeconds = 5.f;
  float stopFeedingDelay = 3.f;
  // Ragdoll bodies.
  float ragdollTotalMass = 6.f;
  float ragdollAngularDrag = 0.5f;
  // CameraFollow.
  float cameraMinZ = -5.f;
  float cameraMaxZ = -9.f;
  float cameraSensibility = 0.2f;
  // ShadowController / ShadowPlane.
  float shadowPlaneMultL = 1.f;
  float shadowPlaneMultR = 1.f;

  // Reads the section; throws DataError naming the file, the key and what was expected. A bad
  // section stops the start (GameData::Load runs this as the section's check).
  static JumperTuning Parse(const DataNode& section);
  // The values of the loaded game data; the defaults above while no data is loaded.
  static const JumperTuning& Get();
};
