// STAND-IN for the windows (the start menu, the play HUD and the game-over window of the windows
// issue replace it): the least a player in a window needs to play. A PLAY button in the start
// state raises "Menu.Start"; during a run the jump count shows at the top; after a crash REWIND
// asks for the rewarded video and RETRY raises "Menu.Retry". The buttons are ordinary UI objects
// ("ScreenControls/Canvas/Play", ".../Rewind", ".../Retry"), so input scripts can click them.
#pragma once

#include "engine/Object.h"
#include "engine/UI.h"

class GameFSM;
class GameoverWindow;

class ScreenControlsStandIn : public engine::Component {
 public:
  void Awake() override;
  void Update() override;

 private:
  enum class Screen { None, Start, Play, GameOver };
  void Show(Screen s);
  engine::Button* MakeButton(engine::Transform* parent, const char* name, const char* label, engine::Vector2 pos,
                             engine::Color color);

  engine::Handle<GameFSM> fsm_;
  engine::Handle<GameoverWindow> gameover_;
  engine::Handle<engine::GameObject> play_, rewind_, retry_, title_, counter_;
  engine::Handle<engine::Text> counterText_;
  Screen shown_ = Screen::None;
  int lastJumps_ = -1;
};
