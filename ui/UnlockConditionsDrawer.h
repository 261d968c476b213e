// What unlocks a locked item and how far the player has come: the small panel inside each
// selector screen ("Total Jumps" and "120/500"), and a stand-alone popup with a header, a
// description and a condition line.
#pragma once

#include <string>

#include "content/Database.h"
#include "engine/Animator.h"
#include "engine/Object.h"
#include "engine/Operations.h"
#include "engine/UI.h"

class UnlockConditionsDrawer : public engine::Component {
 public:
  engine::Handle<engine::Text> description;
  engine::Handle<engine::Text> progress;

  // Shows the drawer filled for the condition.
  void Show(const Database::UnlockCondition& unlockCondition);
  void Hide();
};

class ConditionsPopup : public engine::Component {
 public:
  engine::Handle<engine::GameObject> root;
  engine::Handle<engine::Animator> animator;
  engine::Handle<engine::Text> header;
  engine::Handle<engine::Text> description;
  engine::Handle<engine::Text> conditions;

  void Show(const std::string& id, const Database::UnlockCondition& unlockCondition);
  void ShowAsCharacter(const std::string& id, const Database::UnlockCondition& unlockCondition) {
    Show(id, unlockCondition);
  }
  void ShowAsScene(const std::string& id, const Database::UnlockCondition& unlockCondition) {
    Show(id, unlockCondition);
  }
  // Plays "Out" and hides the root half a second later.
  void Hide();
  void DelayedHide();
};
