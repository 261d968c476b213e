// STAND-IN for the tutorial sequencer (ui/TutorialScript.h of the tutorial issue replaces this
// file). Initialize takes the jump controller as the real one does; Sequence only lets the
// jumper bounce for `length` seconds and then marks the tutorial completed, so a first-time
// player still gets through to the start menu.
#pragma once

#include "engine/Object.h"
#include "engine/Routine.h"

class Launch;

class TutorialScript : public engine::Component {
 public:
  engine::Handle<Launch> launchScript;
  bool isInit = false;
  float length = 8.f;

  void Initialize(Launch* _launchScript);
  engine::Routine Sequence();

};
