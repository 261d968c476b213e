// The jumper's ground shadow: it follows the jumper across the ground and fades with distance.
#pragma once

#include <string>

#include "engine/Object.h"
#include "engine/Render.h"
#include "engine/Routine.h"

// Keeps its object under the jumper at its own height.
class Shadow : public engine::Component {
 public:
  engine::Handle<engine::Transform> player;

  void Update() override;
};

// Fades the shadow's colour with the distance to the character: alpha 0.6 touching, 0 at 8 units.
class ShadowController : public engine::Component {
 public:
  engine::Handle<engine::Transform> characterTransform;  // set on each character load
  engine::Handle<engine::MeshRenderer> myRenderer;
  engine::WaitForSecondsRealtime waitForIt{0.1f};
  std::string colorProperty = "_BaseColor";

  void HandleOnLoadedCharacter(engine::GameObject* instance);
  // One pass of the fade (the routine runs it every 0.1 s of real time).
  void UpdateAlpha();
  static float AlphaForDistance(float distance);

  void Awake() override;      // subscribes to the character loads and starts the routine
  void OnEnable() override;   // restarts the routine after a deactivation
  void OnDestroy() override;  // unsubscribes

 private:
  engine::Routine Fade();
  engine::Coroutine fade_;
};

// Two foot shadows that follow the feet of the humanoid rig beside it and spread with foot height.
class ShadowPlane : public engine::Component {
 public:
  engine::Handle<engine::Transform> footL, footR;
  engine::Handle<engine::Transform> shadowPlaneL, shadowPlaneR;
  engine::Vector3 initialPosL{0.f}, initialPosR{0.f};
  engine::Material* matl = nullptr;
  engine::Material* matr = nullptr;
  float multL = 1.f;  // scale of "_DistanceX"
  float multR = 1.f;  // scale of "_DistanceZ"

  void OnEnable() override;
  void Update() override;

 private:
  bool firstEnabled_ = false;
  engine::MaterialFloat distanceXL_{"_DistanceX"}, distanceZL_{"_DistanceZ"};
  engine::MaterialFloat distanceXR_{"_DistanceX"}, distanceZR_{"_DistanceZ"};
};
