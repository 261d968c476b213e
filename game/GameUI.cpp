/*
 * Switches the game's windows on and off and drives the transition over scene changes. Awake makes
 * the newest hub the current one and hides its four full-screen windows, after which the Show and
 * Hide calls bring them up one at a time as asked; showing one does not hide another. Window
 * references may be unset, and a call for a missing window does nothing.
 */
#include "game/GameUI.h"

#include <string>

#include "content/Progression.h"
#include "core/UIEvents.h"
#include "engine/Log.h"
#include "game/Blackboard.h"
#include "game/GameSession.h"

namespace {
void Show(engine::GameObject* go, bool on) {
  if (go) go->SetActive(on);
}
}  // namespace

void GameUI::Awake() {
  // The hub of a scene loaded earlier and still there (the splash screen's) hands over: the game
  // talks to the hub of the scene loaded last, and no two hubs are ever loaded for long.
  {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    // The search can also return this hub, which must survive, and hubs already marked for
    // destruction need no second request.
    for (GameUI* other : engine::FindObjectsOfType<GameUI>())
      if (other != this && !other->gameObject()->IsDestroyRequested()) engine::Destroy(other->gameObject());
    _instance.Reset(this);
  }
  if (startWindow) Show(startWindow->gameObject(), false);
  if (playWindow) Show(playWindow->gameObject(), false);
  if (gameoverWindow) Show(gameoverWindow->gameObject(), false);
  if (settingsWindow) Show(settingsWindow->gameObject(), false);
}

void GameUI::TransitionGoIn() {
  // Set before the animator check, so IsTransitionCovering answers correctly even when there is no
  // animator.
  coverRequested_ = true;
  if (!transitionAnimator) return;
  if (!transitionAnimator->gameObject()->activeSelf()) transitionAnimator->gameObject()->SetActive(true);
  transitionAnimator->SetTrigger("In");
  // A trigger stays set until a transition uses it, so a leftover "Out" could uncover the screen
  // right after "In".
  transitionAnimator->ResetTrigger("Out");
}

void GameUI::TransitionGoOut() {
  coverRequested_ = false;
  if (!transitionAnimator) return;
  transitionAnimator->SetTrigger("Out");
  transitionAnimator->ResetTrigger("In");
}

// The flag covers the time before the animator has reacted to "In". After "Out" the flag is false,
// but the result stays true until the animator reaches its hidden state, so the fade-out still
// counts as covered.
bool GameUI::IsTransitionCovering() const {
  if (coverRequested_) return true;
  const engine::Animator* a = transitionAnimator.get();
  if (!a || !a->gameObject()->activeInHierarchy()) return false;
  return !a->IsInState(kTransitionHiddenState);
}

void GameUI::ShowStartMenu() {
  if (startWindow) Show(startWindow->gameObject(), true);
  if (Blackboard::HasInstance())
    if (Blackboard* bb = Blackboard::Instance(); bb && bb->events) bb->events->RaiseEventWithName("Menu.PressHome");
  // Clears the score left on the play window by the previous run.
  if (playWindow && playWindow->score) playWindow->score->SetScoreQuantity(0);
  if (!Progression::HasRatedUs() && IsHappySituation()) ShowRateUsPopup();
}

bool GameUI::IsHappySituation() const {
  engine::Log::Error("------IsHappySituation-----");
  engine::Log::Error(std::string("GameSession.RecentlyBrokenRecordJumps ") +
                     (GameSession::RecentlyBrokenRecordJumps ? "True" : "False"));
  engine::Log::Error("GameSession.MaxJumps " + std::to_string(GameSession::MaxJumps()));
  engine::Log::Error("GameSession.TotalSessions " + std::to_string(GameSession::TotalSessions()));
  return GameSession::MaxJumps() >= 5 && GameSession::TotalSessions() > 2;
}

void GameUI::ShowRateUsPopup() {
  if (rateUsPopup) rateUsPopup->Show();
}

void GameUI::HideStartMenu() {
  // The window does its own hiding here, unlike the others, which are simply deactivated.
  if (startWindow) startWindow->HideStartMenu();
}

void GameUI::ShowPlay() {
  if (!playWindow) return;
  playWindow->Restart();
  Show(playWindow->gameObject(), true);
}

void GameUI::HidePlay() {
  if (playWindow) Show(playWindow->gameObject(), false);
}

void GameUI::ShowGameOver() {
  if (!gameoverWindow) return;
  // On first use the window is still inactive from Awake, so Restart must work on an inactive
  // object; the window's own Show follows once it is active.
  gameoverWindow->Restart();
  Show(gameoverWindow->gameObject(), true);
  gameoverWindow->Show();
}

void GameUI::HideGameOver() {
  if (gameoverWindow) Show(gameoverWindow->gameObject(), false);
}

void GameUI::ShowSettings() {
  if (settingsWindow) Show(settingsWindow->gameObject(), true);
}

void GameUI::HideSettings() {
  if (settingsWindow) Show(settingsWindow->gameObject(), false);
}
