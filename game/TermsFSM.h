// The terms screen of a first start: links to the terms of use and the privacy policy, and a
// continue button that records the acceptance and replaces everything by the game scene.
#pragma once

#include <string>

#include "engine/Object.h"
#include "engine/Routine.h"
#include "engine/UI.h"

class TermsFSM : public engine::Component {
 public:
  engine::Handle<engine::Button> continueButton;
  bool pressedContinue = false;
  // The web pages (deployment settings).
  std::string termsUrl, privacyUrl;

  void Start() override;
  void OpenTerms();
  void OpenPrivacy();
  void Continue();
  engine::Routine DoContinue();
};
