// Keeps the gameplay camera's follow target halfway between the jumper and the ground and pulls
// the camera back as the jumper rises.
#pragma once

#include "engine/Camera.h"
#include "engine/Object.h"
#include "engine/Curve.h"

class CameraFollow : public engine::Component {
 public:
  engine::Handle<engine::VirtualCamera> virtualCamera;
  engine::Transposer* transposer = nullptr;  // the camera's follow component, found at start
  engine::Handle<engine::Transform> playerTransform;
  float groundHeight = 0.f;
  engine::Curve curve = engine::Curve::Linear(0.f, 1.f);  // distance profile
  float minZ = -5.f;
  float maxZ = -9.f;
  float sensibility = 0.2f;
  float offsetY = 0.f;  // taken from the camera at start
  engine::Handle<engine::Transform> followedObject;

  void OnEnable() override;
  void Update() override;
  void LateUpdate() override;

 private:
  bool firstEnabled_ = false;
};

// Eases its object towards half the offset between the jumper and its shadow.
class AimCamera : public engine::Component {
 public:
  engine::Handle<engine::Transform> player;
  engine::Handle<engine::Transform> shadow;

  void Update() override;
};
