// The first scene of the game: decides from "AcceptedTerms" whether the player has already
// accepted the terms of use and the privacy policy. If so, the hub is set up and "Game" is loaded
// next to the splash; if not, the terms screen is.
#pragma once

#include "engine/Object.h"
#include "engine/Routine.h"

class SplashFSM : public engine::Component {
 public:
  static constexpr const char* kAcceptedTerms = "AcceptedTerms";
  static constexpr const char* kTermsScene = "TermsAndPolicy";

  void Start() override;
  engine::Routine StartUp();
};
