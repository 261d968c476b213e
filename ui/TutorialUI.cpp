/*
 * Shows and hides the tutorial's message box and end decoration, and turns taps into a flag that a
 * waiting coroutine can poll.
 */
#include "ui/TutorialUI.h"

#include "core/UIEvents.h"
#include "game/Blackboard.h"

void TutorialUI::Awake() {
  if (root) root->SetActive(false);
  if (messageObject) messageObject->SetActive(false);
}

void TutorialUI::ShowMessage(const std::string& msg) {
  if (root) root->SetActive(true);
  if (messageTxt) messageTxt->text = msg;
  if (messageObject) messageObject->SetActive(true);
}

void TutorialUI::HideMessage() {
  if (messageObject) messageObject->SetActive(false);
}

void TutorialUI::ClickMsg() {
  if (!OnClick.Empty()) OnClick.Invoke();
  // Taps are remembered, not counted: two before the next CheckClick read as one.
  clickPending = true;
}

bool TutorialUI::CheckClick() {
  if (!clickPending) return false;
  clickPending = false;
  return true;
}

void TutorialUI::SetActiveHand(bool active) {
  if (handIcon) handIcon->SetActive(active);
}

void TutorialUI::ShowEnd() {
  // Awake switched the root off, so it is turned on here in case no message has done so.
  if (root) root->SetActive(true);
  if (tutorialEnd) tutorialEnd->SetActive(true);
  if (Blackboard::HasInstance())
    if (Blackboard* bb = Blackboard::Instance(); bb && bb->events) bb->events->RaiseEventWithName("Tutorial.End");
}
