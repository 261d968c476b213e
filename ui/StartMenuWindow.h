// The menu between runs: a home screen with the player's total score and leaderboard rank (or a
// button to sign in), and three selector screens for characters, scenes and pogos reached
// through a bottom tab bar whose tabs carry a dot while their kind holds a new item. It also
// holds, for the whole game, the ids the player is browsing in the selectors, which the game
// state machine reads to show the browsed character and pogo on the stage.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Callback.h"
#include "engine/Object.h"
#include "engine/Routine.h"
#include "engine/UI.h"
#include "ui/Window.h"

class StartMenuWindow;

// At namespace scope so that code outside the UI can name it with a forward declaration.
enum class StartMenuSubMenu : int32_t { Home = 0, Scenes = 1, Characters = 2, Pogos = 3 };

// The four sub-menu states.
class HomeState : public FSM::State {
 public:
  void Enter() override;
  void Exit() override;
};
class CharacterState : public FSM::State {
 public:
  void Enter() override;
  void Exit() override;
};
class PogoState : public FSM::State {
 public:
  void Enter() override;
  void Exit() override;
};
class SceneState : public FSM::State {
 public:
  void Enter() override;
  void Exit() override;
};

class StartMenuWindow : public Window {
 public:
  using SubMenu = StartMenuSubMenu;

  // One tab of the bottom bar: its resting look and its raised, active look.
  struct BottomMenuState {
    engine::Handle<engine::Transform> transform;
    engine::Handle<engine::Transform> altTransform;
    bool IsUp = false;
    // Where the raised tab rests as authored (taken on its first hop, before any tween moved it).
    engine::Vector3 altRest{0.f};
    bool altRestKnown = false;
  };

  SubMenu currentSubMenu = SubMenu::Home;
  SubMenu CurrentSubMenu() const { return currentSubMenu; }

  // The ids being browsed; empty means "the current one" (read through the accessors below).
  static inline std::string selectedScene;
  static inline std::string selectedCharacter;
  static inline std::string selectedPogo;
  static std::string SelectedCharacter();
  static std::string SelectedScene();
  static std::string SelectedPogo();
  static void SetSelectedCharacter(std::string id) { selectedCharacter = std::move(id); }
  static void SetSelectedScene(std::string id) { selectedScene = std::move(id); }
  static void SetSelectedPogo(std::string id) { selectedPogo = std::move(id); }

  engine::Handle<engine::GameObject> mainScreen;
  engine::Handle<engine::GameObject> characterSelectorScreen;
  engine::Handle<engine::GameObject> sceneSelectorScreen;
  engine::Handle<engine::GameObject> pogoSelectorScreen;
  engine::Handle<engine::GameObject> startMenuWindow;
  BottomMenuState charWindowButton;
  BottomMenuState sceneWindowButton;
  BottomMenuState pogoWindowButton;
  engine::Handle<engine::GameObject> characterNotif;
  engine::Handle<engine::GameObject> sceneNotif;
  engine::Handle<engine::GameObject> pogoNotif;
  engine::Handle<engine::GameObject> leaderboardPanel;
  engine::Handle<engine::Text> leaderboardRank;
  engine::Handle<engine::Text> playToRank;
  engine::Handle<engine::GameObject> connectPanel;
  engine::Handle<engine::Button> connectButton;
  engine::Handle<engine::Button> leaderboardButton;
  engine::Handle<engine::Text> totalScore;
  HomeState homeState;
  CharacterState characterState;
  PogoState pogoState;
  SceneState sceneState;

  // Raised each time a sub-menu state is entered.
  static inline engine::Callback<SubMenu> OnChangeState;

  void ShowMain();
  void Restart() override;
  void RefreshNotifs();
  void ShowCharacterSelector();
  void ShowSceneSelector();
  void ShowPogoSelector();
  void HideCharacterSelector();
  void HideSceneSelector();
  void HidePogoSelector();
  void HideStartMenu();
  void BackToStart();
  void HandleOnPressBack();
  void HandleOnPressHome();
  void HandleOnPressChar();
  void HandleOnPressScene();
  void HandleOnPressPogo();
  void HandleOnPressPlay();
  void UpdateBottomMenu(SubMenu activeSubMenu);
  void GoUp(BottomMenuState& button);
  void GoDown(BottomMenuState& button);
  // Starts the rank routine.
  void ShowLeaderboard();

  void Awake() override;
  void OnEnable() override;
  void OnDestroy() override;

 private:
  engine::Routine RankRoutine();
  void ShowSelector(SubMenu which);
  // The rank panel or the sign-in panel, as the sign-in state is now.
  void RefreshRankPanel();
  void OnSignInChanged();
  bool subscribed_ = false;
};
