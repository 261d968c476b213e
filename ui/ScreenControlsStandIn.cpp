// STAND-IN (see ScreenControlsStandIn.h).
#include "ui/ScreenControlsStandIn.h"

#include <string>

#include "core/UIEvents.h"
#include "game/Blackboard.h"
#include "game/GameFSM.h"
#include "game/GameSession.h"
#include "ui/GameoverWindow.h"

using namespace engine;

namespace {
// Without a Blackboard or its events the call is dropped silently, so a click does nothing.
void Raise(const char* name) {
  if (!Blackboard::HasInstance()) return;
  Blackboard* bb = Blackboard::Instance();
  if (bb && bb->events) bb->events->RaiseEventWithName(name);
}

Text* MakeText(Transform* parent, const char* name, const std::string& s, float size, Vector2 pos, Vector2 box) {
  GameObject* go = GameObject::Create(name, parent);
  go->AddComponent<RectTransform>()->Place({0.5f, 0.5f}, box, pos);
  auto* t = go->AddComponent<Text>();
  t->text = s;
  t->fontSize = size;
  t->bold = true;
  // The label covers its button, so it must not catch the pointer meant for the image below.
  t->raycastTarget = false;
  return t;
}
}  // namespace

Button* ScreenControlsStandIn::MakeButton(Transform* parent, const char* name, const char* label, Vector2 pos,
                                          Color color) {
  GameObject* go = GameObject::Create(name, parent);
  go->AddComponent<RectTransform>()->Place({0.5f, 0.5f}, {560.f, 170.f}, pos);
  auto* img = go->AddComponent<Image>();
  img->color = color;
  // Half of the 170 height, which makes the ends fully round.
  img->cornerRadius = 85.f;
  img->shadow = true;
  auto* b = go->AddComponent<Button>();
  b->targetGraphic = img;
  MakeText(go->transform(), "Label", label, 72.f, {0.f, 0.f}, {560.f, 170.f});
  return b;
}

// Builds the whole hierarchy once and keeps handles to its parts, which Show then only switches on
// and off. The closing Show(None) hides them until Update has read the game's state.
void ScreenControlsStandIn::Awake() {
  GameObject* canvasGo = GameObject::Create("Canvas", transform());
  canvasGo->AddComponent<Canvas>();
  canvasGo->AddComponent<RectTransform>();
  Transform* c = canvasGo->transform();

  Text* title = MakeText(c, "Title", "BOUNDLE", 150.f, {0.f, 640.f}, {1000.f, 220.f});
  title->color = Color::FromHex("#ffffff");
  title_ = title->gameObject();
  Text* counter = MakeText(c, "Jumps", "0", 160.f, {0.f, 700.f}, {800.f, 220.f});
  counterText_ = counter;
  counter_ = counter->gameObject();

  Button* play = MakeButton(c, "Play", "PLAY", {0.f, -620.f}, Color::FromHex("#ff8a3d"));
  play->onClick.AddListener([] { Raise("Menu.Start"); });
  play_ = play->gameObject();
  Button* rewind = MakeButton(c, "Rewind", "REWIND", {0.f, -440.f}, Color::FromHex("#3dbbff"));
  // The window is resolved at click time, because Update looks it up only after Awake; with no
  // window the click does nothing.
  rewind->onClick.AddListener([this] {
    if (GameoverWindow* w = gameover_.get()) w->RewindButton();
  });
  rewind_ = rewind->gameObject();
  Button* retry = MakeButton(c, "Retry", "RETRY", {0.f, -640.f}, Color::FromHex("#ff8a3d"));
  // Used once: the game scene reloads and this control goes with it.
  retry->onClick.AddListener([retry] {
    // Disabled before the event goes out, so a second click cannot raise it again.
    retry->interactable = false;
    Raise("Menu.Retry");
  });
  retry_ = retry->gameObject();
  Show(Screen::None);
}

// Records the screen so that Update calls here only on a change. Start and None leave the controls
// hidden, Play shows the counter, and GameOver adds the rewind and retry buttons.
void ScreenControlsStandIn::Show(Screen s) {
  shown_ = s;
  // The start menu window has its own play control.
  if (play_) play_->SetActive(false);
  if (title_) title_->SetActive(false);
  if (counter_) counter_->SetActive(s == Screen::Play || s == Screen::GameOver);
  if (rewind_) rewind_->SetActive(s == Screen::GameOver);
  if (retry_) retry_->SetActive(s == Screen::GameOver);
}

void ScreenControlsStandIn::Update() {
  // Looked up again whenever the handle is empty, so the order in which the objects appear does
  // not matter.
  if (!fsm_) fsm_ = FindObjectOfType<GameFSM>();
  if (!gameover_) gameover_ = FindObjectOfType<GameoverWindow>();
  GameFSM* fsm = fsm_.get();
  if (!fsm) return;
  const FSM::StateBase* st = fsm->GetCurrentState();
  Screen want = Screen::None;
  // States are told apart by address, as they are members of the GameFSM. Rewinding counts as
  // play, and an unlisted state gives None.
  if (st == &fsm->startState) want = Screen::Start;
  else if (st == &fsm->playState || st == &fsm->rewindState) want = Screen::Play;
  else if (st == &fsm->gameoverState) want = Screen::GameOver;
  if (want != shown_) Show(want);
  if (want == Screen::Play || want == Screen::GameOver) {
    GameSession* session = Blackboard::HasInstance() ? Blackboard::Instance()->GetCurrentSession() : nullptr;
    int jumps = session ? session->currentJumps : 0;
    // lastJumps_ starts at -1, so the first count is written even when it is 0; after that only a
    // changed number touches the text.
    if (jumps != lastJumps_ && counterText_) {
      lastJumps_ = jumps;
      counterText_->text = std::to_string(jumps);
    }
  }
}
