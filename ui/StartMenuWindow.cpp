/*
 * Runs the start menu as a state machine with a home screen and three selector screens. Named menu
 * events reach the handlers, which change state; the entered state shows its screen and then
 * announces the new sub-menu, and the left state hides its own. The browsed ids are shared with
 * the selectors and emptied on each return home, so browsing without choosing leaves no trace
 * there. Awake subscribes and OnDestroy undoes it, both from the same table.
 */
#include "ui/StartMenuWindow.h"

#include <memory>

#include "content/Progression.h"
#include "content/SocialPlatform.h"
#include "core/UIEvents.h"
#include "engine/Log.h"
#include "engine/Tween.h"
#include "game/Blackboard.h"
#include "game/GameSession.h"

namespace {
Blackboard* Hub() { return Blackboard::HasInstance() ? Blackboard::Instance() : nullptr; }

// An unchecked cast: the sub-menu states may only be run by a StartMenuWindow.
StartMenuWindow* WindowOf(FSM* fsm) { return static_cast<StartMenuWindow*>(fsm); }

void SetShown(const engine::Handle<engine::GameObject>& go, bool on) {
  if (go) go->SetActive(on);
}
// For handles to components: it switches the whole game object that carries the component, not the
// component alone.
template <class C>
void SetShown(const engine::Handle<C>& c, bool on) {
  if (c) c->gameObject()->SetActive(on);
}

struct Subscription {
  const char* name;
  void (StartMenuWindow::*handler)();
};
// Read by both Awake and OnDestroy, so an event added here is also removed. The three selection
// events come from the selectors' SelectButton and only update the dots.
constexpr Subscription kEvents[] = {
    {"Menu.SelectedCharacter", &StartMenuWindow::RefreshNotifs},
    {"Menu.SelectedScene", &StartMenuWindow::RefreshNotifs},
    {"Menu.SelectedPogo", &StartMenuWindow::RefreshNotifs},
    {"Menu.PressBack", &StartMenuWindow::HandleOnPressBack},
    {"Menu.PressHome", &StartMenuWindow::HandleOnPressHome},
    {"Menu.PressPlay", &StartMenuWindow::HandleOnPressPlay},
    {"Menu.PressChar", &StartMenuWindow::HandleOnPressChar},
    {"Menu.PressScene", &StartMenuWindow::HandleOnPressScene},
    {"Menu.PressPogo", &StartMenuWindow::HandleOnPressPogo},
};
}  // namespace

// --- the browsed ids -------------------------------------------------------------------------

std::string StartMenuWindow::SelectedCharacter() {
  // Empty means nothing has been browsed yet. The current choice is then filled in and kept, so a
  // later change of the current choice does not show here until the id is set or cleared.
  if (selectedCharacter.empty()) selectedCharacter = Progression::GetCurrentCharacter();
  return selectedCharacter;
}
std::string StartMenuWindow::SelectedScene() {
  if (selectedScene.empty()) selectedScene = Progression::GetCurrentScene();
  return selectedScene;
}
std::string StartMenuWindow::SelectedPogo() {
  if (selectedPogo.empty()) selectedPogo = Progression::GetCurrentPogo();
  return selectedPogo;
}

// --- sub-menu states -------------------------------------------------------------------------

void HomeState::Enter() {
  // The screen is switched before the change is announced, so listeners find the home screen
  // already up.
  WindowOf(fsm)->ShowMain();
  StartMenuWindow::OnChangeState.Invoke(StartMenuWindow::SubMenu::Home);
}
void HomeState::Exit() { SetShown(WindowOf(fsm)->mainScreen, false); }

void CharacterState::Enter() {
  // ShowSelector does nothing if this sub-menu is already the open one; the change is announced
  // either way.
  WindowOf(fsm)->ShowCharacterSelector();
  StartMenuWindow::OnChangeState.Invoke(StartMenuWindow::SubMenu::Characters);
}
void CharacterState::Exit() { WindowOf(fsm)->HideCharacterSelector(); }

void SceneState::Enter() {
  WindowOf(fsm)->ShowSceneSelector();
  StartMenuWindow::OnChangeState.Invoke(StartMenuWindow::SubMenu::Scenes);
}
void SceneState::Exit() { WindowOf(fsm)->HideSceneSelector(); }

void PogoState::Enter() {
  WindowOf(fsm)->ShowPogoSelector();
  StartMenuWindow::OnChangeState.Invoke(StartMenuWindow::SubMenu::Pogos);
}
void PogoState::Exit() { WindowOf(fsm)->HidePogoSelector(); }

// --- life cycle ------------------------------------------------------------------------------

void StartMenuWindow::Awake() {
  Blackboard* bb = Hub();
  // Without an event hub nothing is subscribed, the sign-in signal included, and subscribed_ stays
  // false so that OnDestroy has nothing to undo.
  if (!bb || !bb->events) return;
  for (const auto& e : kEvents) bb->events->AddListener(e.name, this, e.handler, true);
  SocialPlatform::OnSignInChanged().Add(this, &StartMenuWindow::OnSignInChanged);
  subscribed_ = true;
}

void StartMenuWindow::OnEnable() {
  // When the home state is already current, the screen is rebuilt directly and does not depend on
  // how ChangeState treats a change to the same state.
  if (currentState == &homeState) ShowMain();
  ChangeState(&homeState);
}

void StartMenuWindow::OnDestroy() {
  FSM::OnDestroy();
  // These ids outlive the window, so they are emptied here; the next window then starts from the
  // stored choices.
  selectedScene.clear();
  selectedCharacter.clear();
  selectedPogo.clear();
  // Done before the Blackboard checks, because this subscription does not go through the
  // Blackboard and must go even when that is already gone.
  if (subscribed_) SocialPlatform::OnSignInChanged().Remove(this, &StartMenuWindow::OnSignInChanged);
  if (!subscribed_ || !Blackboard::HasInstance()) return;
  Blackboard* bb = Blackboard::Instance();
  if (!bb || !bb->events) return;
  // The listener is rebuilt from the same object and handler that Awake passed, which is what
  // identifies the entry to remove.
  for (const auto& e : kEvents) bb->events->RemoveListener(e.name, NamedEvent::Listener(this, e.handler));
  subscribed_ = false;
}

// --- screens ---------------------------------------------------------------------------------

void StartMenuWindow::ShowMain() {
  // Set here as well as in ShowSelector; otherwise reopening the selector that was last open would
  // hit the early return there and show nothing.
  currentSubMenu = SubMenu::Home;
  SetShown(startMenuWindow, true);
  SetShown(mainScreen, true);
  SetShown(characterSelectorScreen, false);
  SetShown(sceneSelectorScreen, false);
  SetShown(pogoSelectorScreen, false);
  // No tab stands for Home, so this lowers whichever tab is up.
  UpdateBottomMenu(SubMenu::Home);
  Restart();
}

void StartMenuWindow::Restart() {
  // Cleared before anything reads them, so the next read falls back to the current choice.
  selectedScene.clear();
  selectedCharacter.clear();
  selectedPogo.clear();
  SetShown(characterSelectorScreen, false);
  RefreshNotifs();
  if (totalScore) totalScore->text = "Your Total Score: " + std::to_string(GameSession::TotalScore());
  RefreshRankPanel();
}

void StartMenuWindow::RefreshRankPanel() {
  // Both panels go off first, which leaves three outcomes: signed in shows the leaderboard, a
  // sign-in under way shows neither, and signed out shows the connect button.
  SetShown(leaderboardPanel, false);
  SetShown(connectPanel, false);
  if (SocialPlatform::IsAuthed()) {
    SetShown(leaderboardPanel, true);
    ShowLeaderboard();
    if (leaderboardButton) {
      // This method runs on every visit to the home screen. Without clearing, a third visit would
      // leave three listeners and one press would open the leaderboard three times.
      leaderboardButton->onClick.RemoveAllListeners();
      leaderboardButton->onClick.AddListener(
          [] { SocialPlatform::ShowLeaderboardUI(SocialPlatform::DEFAULT_LEADERBOARD_ID); });
    }
    return;
  }
  if (SocialPlatform::IsAuthedOrTrying()) return;
  SetShown(connectPanel, true);
  if (connectButton) {
    // Cleared for the same reason as the leaderboard button: one press should start one sign-in.
    connectButton->onClick.RemoveAllListeners();
    connectButton->onClick.AddListener([] { SocialPlatform::Auth(); });
  }
}

// A sign-in that starts or ends while the home screen is up changes its panel at once: the
// "Sign in to rank" button does not stay up once the player is signed in.
void StartMenuWindow::OnSignInChanged() {
  // The state alone is not enough, as the window may be hidden while home is still its current
  // state. Skipping then loses nothing, because ShowMain refreshes the panel when it opens.
  if (currentState == &homeState && mainScreen && mainScreen->activeInHierarchy()) RefreshRankPanel();
}

void StartMenuWindow::RefreshNotifs() {
  Blackboard* bb = Hub();
  // Without a database the dots keep their last state.
  if (!bb || !bb->database) return;
  const Database& db = *bb->database;
  SetShown(characterNotif, Progression::AreCharactersUnlockedNotSelected(db.characterList));
  SetShown(sceneNotif, Progression::AreScenesUnlockedNotSelected(db.sceneList));
  SetShown(pogoNotif, Progression::ArePogosUnlockedNotSelected(db.pogoList));
}

void StartMenuWindow::ShowSelector(SubMenu which) {
  // Leaves an open selector alone, so pressing its tab again does not restart the screen or the
  // hop.
  if (currentSubMenu == which) return;
  const engine::Handle<engine::GameObject>* screens[] = {&characterSelectorScreen, &sceneSelectorScreen,
                                                         &pogoSelectorScreen};
  // Matched by index with the screens above; both arrays have to be kept in the same order.
  const SubMenu kinds[] = {SubMenu::Characters, SubMenu::Scenes, SubMenu::Pogos};
  for (int i = 0; i < 3; ++i)
    if (kinds[i] != which) SetShown(*screens[i], false);
  UpdateBottomMenu(which);
  // Set after the other screens are hidden and before the chosen one is shown, so code that runs
  // as the new screen activates already sees the new sub-menu.
  currentSubMenu = which;
  for (int i = 0; i < 3; ++i)
    if (kinds[i] == which) SetShown(*screens[i], true);
  RefreshNotifs();
}

void StartMenuWindow::ShowCharacterSelector() { ShowSelector(SubMenu::Characters); }
void StartMenuWindow::ShowSceneSelector() { ShowSelector(SubMenu::Scenes); }
void StartMenuWindow::ShowPogoSelector() { ShowSelector(SubMenu::Pogos); }
void StartMenuWindow::HideCharacterSelector() { SetShown(characterSelectorScreen, false); }
void StartMenuWindow::HideSceneSelector() { SetShown(sceneSelectorScreen, false); }
void StartMenuWindow::HidePogoSelector() { SetShown(pogoSelectorScreen, false); }
void StartMenuWindow::HideStartMenu() { SetShown(startMenuWindow, false); }

void StartMenuWindow::BackToStart() { ChangeState(&homeState); }
// Back keeps no history: from any selector it leads home, exactly as the home button does.
void StartMenuWindow::HandleOnPressBack() { ChangeState(&homeState); }
void StartMenuWindow::HandleOnPressHome() { ChangeState(&homeState); }
void StartMenuWindow::HandleOnPressChar() { ChangeState(&characterState); }
void StartMenuWindow::HandleOnPressScene() { ChangeState(&sceneState); }
void StartMenuWindow::HandleOnPressPogo() { ChangeState(&pogoState); }
void StartMenuWindow::HandleOnPressPlay() {}

// --- the tab bar -----------------------------------------------------------------------------

void StartMenuWindow::UpdateBottomMenu(SubMenu active) {
  // Called for all three tabs on each change; GoUp and GoDown ignore a tab that is already where
  // it should be, so only the tabs that change move.
  auto place = [this](BottomMenuState& tab, bool up) {
    if (up) GoUp(tab);
    else GoDown(tab);
  };
  place(charWindowButton, active == SubMenu::Characters);
  place(sceneWindowButton, active == SubMenu::Scenes);
  place(pogoWindowButton, active == SubMenu::Pogos);
}

void StartMenuWindow::GoUp(BottomMenuState& button) {
  // Keeps the hop from playing again on a tab that is already up.
  if (button.IsUp) return;
  button.IsUp = true;
  // A tab has two objects, one for each position: raising it hides the resting one and shows the
  // alternative.
  if (button.transform) button.transform->gameObject()->SetActive(false);
  if (engine::Transform* alt = button.altTransform.get()) {
    // A hop cut short by a quick tab change leaves the tab in the air: every hop starts and ends
    // at the authored resting place, not wherever the last one stopped.
    if (!button.altRestKnown) {
      // Recorded once, before the first hop has moved anything. Reading it later could catch the
      // tab in mid-air and make that height its new resting place.
      button.altRest = alt->localPosition();
      button.altRestKnown = true;
    }
    // The old tween has to end before the position is reset, or it would go on moving the tab away
    // from it.
    engine::Tweens::Kill(alt);
    alt->SetLocalPosition(button.altRest);
    alt->gameObject()->SetActive(true);
    // The target equals the start, so the tab hops on the spot.
    engine::DOLocalJump(alt, button.altRest, 50.f, 1, 0.2f, true);
  }
}

void StartMenuWindow::GoDown(BottomMenuState& button) {
  if (!button.IsUp) return;
  button.IsUp = false;
  if (button.transform) button.transform->gameObject()->SetActive(true);
  // A hop still running is not stopped here; the next GoUp ends it and resets the position.
  if (button.altTransform) button.altTransform->gameObject()->SetActive(false);
}

// --- the rank --------------------------------------------------------------------------------

void StartMenuWindow::ShowLeaderboard() { StartCoroutine(RankRoutine()); }

engine::Routine StartMenuWindow::RankRoutine() {
  // Both texts stay hidden while the answer is awaited, so no old rank shows in the meantime.
  SetShown(playToRank, false);
  SetShown(leaderboardRank, false);
  // The local shared pointer keeps the result alive while the routine is suspended.
  std::shared_ptr<RankResult> result = SocialPlatform::GetPlayerRankAsync(SocialPlatform::DEFAULT_LEADERBOARD_ID);
  // No request was made, so neither text is shown.
  if (!result) co_return;
  co_await *result;
  // Value may be empty after the wait. A rank of 12 shows as "#12"; an empty one shows the
  // invitation to play instead.
  if (result->Value()) {
    SetShown(leaderboardRank, true);
    if (leaderboardRank) leaderboardRank->text = "#" + std::to_string(*result->Value());
  } else {
    SetShown(playToRank, true);
    engine::Log::Error("MY leaderboard rank IS UNKNOWN ");
  }
}
