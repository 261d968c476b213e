// STAND-IN (see TutorialScript.h).
#include "ui/TutorialScript.h"

#include "content/Progression.h"
#include "core/UIEvents.h"
#include "game/Blackboard.h"
#include "jumper/Launch.h"

void TutorialScript::Initialize(Launch* _launchScript) {
  launchScript.Reset(_launchScript);
  isInit = true;
}

engine::Routine TutorialScript::Sequence() {
  co_await engine::WaitForSeconds{length};
  Progression::CompleteTutorial();
  if (Blackboard::HasInstance())
    if (Blackboard* bb = Blackboard::Instance())
      if (bb->events) bb->events->RaiseEventWithName("Tutorial.End");
}
