// The tutorial's overlay: a message box the player taps, the decoration shown when the tutorial
// has been passed, and a hand drawing.
#pragma once

#include <string>

#include "core/Singleton.h"
#include "engine/Callback.h"
#include "engine/Object.h"
#include "engine/UI.h"

class TutorialUI : public Singleton<TutorialUI> {
 public:
  engine::Handle<engine::GameObject> root;
  engine::Handle<engine::GameObject> messageObject;  // its button calls ClickMsg()
  engine::Handle<engine::Text> messageTxt;
  engine::Handle<engine::GameObject> tutorialEnd;
  engine::Handle<engine::GameObject> handIcon;
  engine::Callback<> OnClick;
  bool clickPending = false;

  void ShowMessage(const std::string& msg);
  void HideMessage();
  void ClickMsg();
  // True once for every tap on the message.
  bool CheckClick();
  void SetActiveHand(bool active);
  // Shows the decoration and raises "Tutorial.End".
  void ShowEnd();

  void Awake() override;
};
