// Keeps the helper bones of the legs turned against the legs' bend.
#pragma once

#include "engine/Object.h"

class charFix : public engine::Component {
 public:
  engine::Handle<engine::Transform> l_Leg, r_Leg;
  engine::Handle<engine::Transform> l_LegHelper, r_LegHelper;  // either may be absent
  float smoothFactor = 1.f;

  void OnEnable() override;  // first time: off without helpers, else smoothFactor 1
  void Update() override;

 private:
  bool firstEnabled_ = false;
};
