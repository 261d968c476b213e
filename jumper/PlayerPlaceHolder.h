// A stand-in figure that bounces and sways on its own, for a scene without a real character.
// Releasing the pointer loads the first scene of the build list.
#pragma once

#include "engine/Math.h"
#include "engine/Object.h"

class PlayerPlaceHolder : public engine::Component {
 public:
  float height = 1.f;
  float speedJump = 3.f;
  float amplitude = 1.f;
  float speedLateral = 1.f;
  engine::Vector3 initialPos{0.f};

  void OnEnable() override;
  void Update() override;

 private:
  bool firstEnabled_ = false;
};
